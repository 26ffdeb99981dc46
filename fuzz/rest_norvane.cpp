// Request bodies of norvane's export settings routes (SMTP, FTP/SFTP, CSV),
// decoded as its handlers decode them, a refusal answered with the decoder's
// text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/rest/rest.h"
#include "norvane/csv/csv.h"
#include "norvane/devconfig/settings.h"
#include "norvane/ftp/ftp.h"
#include "norvane/smtp/smtp.h"

namespace {

template <class T>
void Decode(const std::string& body) {
  T record{};
  if (auto error = hesk::norvane::devconfig::DecodeBody(body, record)) {
    (void)hesk::rest::NewJSONResponseWithStatus(400, *error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Decode<hesk::norvane::smtp::ServerConfig>(body);
  Decode<hesk::norvane::ftp::ServerConfig>(body);
  Decode<hesk::norvane::csv::Config>(body);
  return 0;
}
