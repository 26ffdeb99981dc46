// Where the build put the fake tool.
#include "platform/tools/faketools.h"

namespace hesk::platform {

std::filesystem::path FakeToolBinary() { return HESK_FAKE_TOOL_BINARY; }

}  // namespace hesk::platform
