#pragma once
// Standard Base64 (RFC 4648, section 4) of stored passwords and mail
// attachments.
#include <string>
#include <string_view>

#include "foundation/error/error.h"

namespace hesk::norvane::base64 {

std::string Encode(std::string_view bytes);

// Decodes; on a fault `out` keeps the bytes decoded before it and the error
// names the offending position.
Result<void> Decode(std::string_view text, std::string& out);

}  // namespace hesk::norvane::base64
