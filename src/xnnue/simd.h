// Instruction-set paths of the network inference. The path is chosen once when
// the program starts, from what the CPU reports; the QUORIX_SIMD environment
// variable (portable, avx2, avx512) forces one for tests and measurements. Every
// path gives the same accumulators, layer outputs and evaluations.
#pragma once
#include <cstdint>
#include <string>

namespace quorix::xnnue {

enum class SimdPath : uint8_t { Portable, Avx2, Avx512 };
constexpr int SIMD_PATHS = 3;
constexpr SimdPath ALL_SIMD_PATHS[SIMD_PATHS] = {SimdPath::Portable, SimdPath::Avx2, SimdPath::Avx512};

// "portable", "avx2" or "avx512".
const char* simd_path_name(SimdPath path);
// Whether this CPU (and the operating system's register saving) runs the path:
// AVX2 needs AVX2 and FMA; AVX-512 needs those and AVX-512 F, BW, VL and VNNI.
bool simd_path_supported(SimdPath path);
// The fastest supported path.
SimdPath best_simd_path();
// The path a QUORIX_SIMD value asks for. Null, empty or "auto": the best path. An
// unknown name or a path this CPU lacks gives the best path and sets *warning.
SimdPath choose_simd_path(const char* request, std::string* warning);

// The path evaluation uses: set at start-up, changed only by set_simd_path.
extern SimdPath g_simd_path;
inline SimdPath active_simd_path() { return g_simd_path; }
// Switches evaluation to path; false (and nothing changes) when the CPU lacks it.
bool set_simd_path(SimdPath path);

}  // namespace quorix::xnnue
