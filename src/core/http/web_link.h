#pragma once
// Links handed to the system browser. A link from outside (an announcement)
// opens in a browser that also reaches this machine's own services: the
// sign-in listener's "/cancel", a local development server, a printer's
// page. So only web links to other machines are opened, and never one that
// carries a user name or password (which a link may use to pass as another
// host: "https://example.com@127.0.0.1/").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

inline constexpr char kNotWebUrlText[] = "The link is not a valid web URL.";
inline constexpr char kLocalLinkText[] = "Links to this computer are not opened.";
inline constexpr char kUserInfoLinkText[] =
    "Links that carry a user name or password are not opened.";

// The text to hand to the opener for `url`: parsed as a browser's address
// bar would (surrounding spaces and controls dropped, scheme and host
// lower-case, dot segments resolved, the default port dropped, an empty path
// as "/"; escapes in the path stay as written). Errors: kNotWebUrlText (no
// absolute http or https URL with a host, or a host a browser would refuse),
// kUserInfoLinkText, kLocalLinkText (the host is "localhost" or a name under
// it, or an address of this machine however it is written).
Result<std::string> web_link_text(std::string_view url);

// A host name as a browser reads it: "127.1", "0x7f.0.0.1" and "2130706433"
// are all 127.0.0.1. The address when `name` (ASCII, lower-case) ends in a
// number and reads as one; nothing when it is a plain name. A name that
// ends in a number but reads as no address is an error (browsers refuse
// the URL).
Result<std::optional<uint32_t>> browser_ipv4_host(std::string_view name);

// 127.0.0.0/8, or 0.0.0.0/8 (which a connection takes to this machine).
bool is_local_ipv4(uint32_t address);
// ::1, ::, and IPv4-mapped or -compatible forms of a local IPv4 address.
bool is_local_ipv6(const std::array<uint8_t, 16>& address);

}  // namespace trellick
