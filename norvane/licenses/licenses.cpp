/*
 * Serves licence directories as ZIP downloads: each route calls a handler method, which passes its
 * directory, path cut and file name prefix to one shared routine. That routine sets the headers
 * and then streams the archive through the response writer, so a later failure can only break the
 * transfer off, not turn into an error answer. The handler itself keeps nothing but a clock, which
 * supplies the time stamp in the file name.
 */
#include "norvane/licenses/licenses.h"

#include <fmt/format.h>

#include "foundation/device/device.h"
#include "foundation/log/log.h"
#include "norvane/downloadlogs/archive.h"
#include "norvane/downloadlogs/downloadlogs.h"

namespace hesk::norvane::licenses {

namespace {

class LicenceHandler final : public Handler {
 public:
  explicit LicenceHandler(std::shared_ptr<clock::Clock> clock) : clock_(std::move(clock)) {}

  std::optional<rest::Response> DownloadSystemLicenses(rest::ResponseWriter& w, const rest::Request&) override {
    // The cut of 3 counts the empty part before the leading slash, then "usr" and "share", leaving
    // names such as "common-licenses/GPL-3".
    return Download(w, kSystemLicenses, 3, "HESK-SystemLicenses");
  }
  std::optional<rest::Response> DownloadAppLicenses(rest::ResponseWriter& w, const rest::Request&) override {
    return Download(w, kAppLicenses, 2, "HESK-AppLicenses");
  }

 private:
  std::optional<rest::Response> Download(rest::ResponseWriter& w, const char* tree, int cut, const char* prefix) {
    std::string name =
        fmt::format("{}-SN{}-{}.zip", prefix, device::GetDeviceSerial(), downloadlogs::Stamp(clock_->Now()));
    // Streamed into the answer as it is built; a failure breaks the transfer
    // off so the client never takes a cut-short archive for a complete one.
    downloadlogs::SetZipHeaders(w, name);
    // A refused write is handed back to the ZIP writer as an error. The lambda refers to w, so zip
    // must stay local to this call.
    archive::ZipWriter zip([&w](std::string_view bytes) -> Result<void> {
      if (!w.Write(bytes)) return Fail("the client is gone");
      return {};
    });
    if (auto r = archive::AddEntriesTraversal({tree}, zip, cut); !r) {
      log::Error("licence download aborted: " + r.error().message);
      w.Abort();
      return std::nullopt;
    }
    // A ZIP file ends with its central directory, so a failed close leaves it incomplete too.
    if (auto r = zip.Close(); !r) {
      log::Error("error closing zipWriter: " + r.error().message);
      w.Abort();
    }
    return std::nullopt;
  }

  std::shared_ptr<clock::Clock> clock_;
};

}  // namespace

std::unique_ptr<Handler> NewHandler(std::shared_ptr<clock::Clock> clock) {
  return std::make_unique<LicenceHandler>(std::move(clock));
}

void AddRoutes(rest::Server& server, Handler& h) {
  server.AddHandlerWithWriter("GET", "/licenses/system", "admin",
                              [&h](rest::ResponseWriter& w, const rest::Request& r) { return h.DownloadSystemLicenses(w, r); });
  server.AddHandlerWithWriter("GET", "/licenses/app", "admin",
                              [&h](rest::ResponseWriter& w, const rest::Request& r) { return h.DownloadAppLicenses(w, r); });
}

}  // namespace hesk::norvane::licenses
