// Filling the name container for a table of short names at start-up (with
// watches) and on each periodic refresh (without).
#pragma once

#include <map>
#include <string>

namespace corvane::nameservice {

// Short name -> full path of its service node.
using NameTable = std::map<std::string, std::string>;

// Fetches every entry once with FetchZkName; an entry's error is logged and
// the next entry fetched.
void InitNameService(const std::string& cstr, const NameTable& table);
// The same with FetchZkListName.
void InitListNameService(const std::string& cstr, const NameTable& table);

}  // namespace corvane::nameservice
