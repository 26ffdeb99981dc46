/*
 * Checks zip archives in tests with the system's own tools instead of the code that made them.
 * SaveZip puts the bytes on disk and gives the path that UnzipTest and ReadZip take; ReadZip lists
 * the entries in archive order, and Names reduces that list to the names.
 */
#pragma once
// Reading archives back in tests: "unzip -t" for integrity, and Python's
// zipfile for entry names, contents and attributes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/json/nlohmann.h"
#include "tests/support/dbus.h"

namespace hesk::norvane::testing {

struct ZipEntry {
  std::string name;
  // Bytes that are not valid UTF-8 arrive as replacement characters, so only text can be compared
  // exactly.
  std::string content;
  uint32_t mode = 0;
  int method = 0;  // 0 stored, 8 deflate
  std::vector<int> dateTime;
};

// The name is fixed: a second call with the same directory overwrites the first archive.
inline std::filesystem::path SaveZip(const std::filesystem::path& dir, const std::string& bytes) {
  auto p = dir / "archive.zip";
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  return p;
}

// Exit status of "unzip -t -q".
inline int UnzipTest(const std::filesystem::path& zip) {
  return hesk::testing::RunCommand({"/usr/bin/unzip", "-t", "-q", zip.string()}).status;
}

inline std::vector<ZipEntry> ReadZip(const std::filesystem::path& zip, bool* ok = nullptr) {
  const char* script =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "bad=z.testzip()\n"
      "out=[{'name':i.filename,'content':z.read(i).decode('utf-8','replace'),'mode':i.external_attr>>16,"
      "'method':i.compress_type,'date':list(i.date_time)} for i in z.infolist()]\n"
      "print(json.dumps({'bad':bad,'entries':out}))\n";
  auto r = hesk::testing::RunCommand({"/usr/bin/python3", "-c", script, zip.string()});
  std::vector<ZipEntry> entries;
  auto j = nlohmann::json::parse(r.output, nullptr, false);
  // testzip gives the name of the first damaged entry, or None, which arrives here as null.
  if (ok) *ok = r.status == 0 && j.is_object() && j["bad"].is_null();
  if (!j.is_object()) return entries;
  for (const auto& e : j["entries"]) {
    entries.push_back({e["name"], e["content"], e["mode"], e["method"], e["date"].get<std::vector<int>>()});
  }
  return entries;
}

inline std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

}  // namespace hesk::norvane::testing
