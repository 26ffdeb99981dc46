#pragma once
// File routines shared by the trust store and the blacklist.
#include <sys/stat.h>

#include <functional>
#include <string>

#include <json/value.h>

namespace dorv_default_file_security_store {

// stat() of the path; errno is kept for the caller when it fails.
int statFile(const std::string& path, struct stat& status);

// Writes the value in the styled layout.  The text goes to a temporary file
// beside the target, is flushed to the disk and then renamed over the
// target, so that a crash leaves either the old or the new file.  A new file
// is readable and writable by its owner only; a rewritten one keeps its
// access rights.  False when any step failed (the target is then unchanged).
bool writeJsonFile(const std::string& path, const Json::Value& value);

// How the trust store and the blacklist save their file: writeJsonFile,
// unless a test hands in another.
using JsonFileWriter = std::function<bool(const std::string& path, const Json::Value& value)>;

// Reads and parses the file into the value.  Only a file that does not exist
// is created (holding an empty object); any other failure to examine, open,
// read or parse it gives false.
bool readOrCreateJsonFile(const std::string& path, Json::Value& value);

}  // namespace dorv_default_file_security_store
