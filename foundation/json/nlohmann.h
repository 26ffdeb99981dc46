#pragma once
// nlohmann::json for the whole tree: include this instead of
// <nlohmann/json.hpp>.
//
// The library is all templates, so every file that parses, dumps or copies a
// document compiles the value type, its parser and its serializer anew: in an
// unoptimised file (the tests everywhere, every file of the sanitizer build)
// that is up to two-fifths of its compile time under clang and an eighth
// under GCC.  There they are declared instantiated elsewhere, once, in
// nlohmann.cpp (library hesk_json).  An optimising compile keeps its own
// instantiations, so that the compiler can still inline them (declared
// extern, GCC would instead instantiate every member to have it at hand).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef __OPTIMIZE__
#define HESK_JSON_INSTANCE extern template
#include "foundation/json/nlohmann_instances.inc"
#undef HESK_JSON_INSTANCE
#endif
