// Licence downloads over REST: entry names with the leading parts cut, links
// inside the tree followed, an absent tree giving an empty archive.
#include "norvane/licenses/licenses.h"

#include <gtest/gtest.h>

#include "norvane/devconfig/tests/resttest.h"
#include "norvane/downloadlogs/tests/ziptest.h"

namespace hesk::norvane::licenses {
namespace {

using norvane::testing::Names;
using norvane::testing::ReadZip;
using norvane::testing::SaveZip;
using norvane::testing::UnzipTest;

const clock::TimePoint kNow = clock::TimePoint(std::chrono::seconds(1719829230));  // 2024-07-01 10:20:30 UTC

// Serves the real routes over a temporary root. The serial number file and a clock that stands
// still make the attachment names predictable to the second.
class LicenceDownload : public testing::RestTest {
 protected:
  void SetUp() override {
    root.Write("etc/quillon.conf", "serial=HESK-2026-000123\n");
    handler = NewHandler(std::make_shared<clock::ManualClock>(kNow));
    AddRoutes(*server, *handler);
    Serve();
  }
  // The routes hold a reference to the handler, so the server has to stop before the handler
  // member is destroyed.
  ~LicenceDownload() override { server->Stop(); }
  std::unique_ptr<Handler> handler;
};

TEST_F(LicenceDownload, SystemLicences) {
  root.Write("usr/share/common-licenses/GPL-3", "GNU GENERAL PUBLIC LICENSE");
  root.Write("usr/share/common-licenses/Apache-2.0", "Apache License");
  root.Write("usr/share/doc/private", "not a licence");
  // "GPL" points to a neighbour inside the tree and is packed with that file's content; "escape"
  // leads out of the tree and must not show up in the archive.
  std::filesystem::create_symlink("GPL-3", root.path() / "usr/share/common-licenses/GPL");
  std::filesystem::create_symlink("../doc/private", root.path() / "usr/share/common-licenses/escape");
  auto r = Http("GET", "/licenses/system", kAdmin);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-disposition"), "attachment; filename=HESK-SystemLicenses-SNHESK-2026-000123-20240701102030.zip");
  EXPECT_EQ(r.Header("content-type"), "application/zip");
  auto file = SaveZip(bus.Dir().path(), r.body);
  EXPECT_EQ(UnzipTest(file), 0);
  // The expected names are in byte order, so index 1 below is the link "GPL", whose content must
  // be that of "GPL-3".
  auto entries = ReadZip(file);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"common-licenses/Apache-2.0", "common-licenses/GPL",
                                                      "common-licenses/GPL-3"}));
  EXPECT_EQ(entries[1].content, "GNU GENERAL PUBLIC LICENSE");
  // The route asks for the role "admin"; a plain user is turned away with 401.
  EXPECT_EQ(Http("GET", "/licenses/system", kUser).status, 401);
}

TEST_F(LicenceDownload, AppLicences) {
  root.Write("apps/licenses/tavessa/LICENSE", "MIT");
  auto r = Http("GET", "/licenses/app", kAdmin);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-disposition"), "attachment; filename=HESK-AppLicenses-SNHESK-2026-000123-20240701102030.zip");
  auto file = SaveZip(bus.Dir().path(), r.body);
  EXPECT_EQ(UnzipTest(file), 0);
  // A cut of 2 drops the empty part before the slash and "apps", and keeps the subdirectory of the
  // application.
  EXPECT_EQ(Names(ReadZip(file)), std::vector<std::string>{"licenses/tavessa/LICENSE"});
}

TEST_F(LicenceDownload, NoTreeGivesAnEmptyArchive) {
  auto r = Http("GET", "/licenses/app", kAdmin);
  ASSERT_EQ(r.status, 200);
  // Starts as false so that an empty list of entries passes only if the reader also reports
  // success.
  bool ok = false;
  EXPECT_TRUE(ReadZip(SaveZip(bus.Dir().path(), r.body), &ok).empty());
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace hesk::norvane::licenses
