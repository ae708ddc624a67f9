#include "search/hooks.h"

namespace quorix {

SearchHooks g_search_hooks;

}  // namespace quorix
