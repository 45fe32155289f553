#pragma once
// Built-in outside hosts and endpoints, in one place. The page's sources use
// the same values: the asset packer substitutes every "@@kName@@" in
// renderer/ with the value of the constant of that name below, so page and
// core cannot disagree. Keep one `inline constexpr char kName[] = "...";` per
// line: the packer reads this file with a line pattern.

namespace trellick {

// The native Anthropic API host (Messages API, not Responses-compatible).
inline constexpr char kAnthropicApiHost[] = "api.anthropic.com";
// API domains of the two Ark services; their API-v3 markers are
// "." + domain + "/api/v3".
inline constexpr char kVolcengineArkDomain[] = "volces.com";
inline constexpr char kBytePlusArkDomain[] = "bytepluses.com";
// The page's BytePlus ModelArk preset (Southeast Asia region).
inline constexpr char kBytePlusArkPresetUrl[] = "https://ark.ap-southeast.bytepluses.com/api/v3";
// The example endpoint of the invalid-URL message of the endpoint probe.
inline constexpr char kExampleEndpointUrl[] = "https://api.example.com/v1";
// Share service and announcement endpoint; the environment may override both.
inline constexpr char kShareApiBase[] = "https://share.trellick.app";
inline constexpr char kShareLinkHost[] = "share.trellick.app";
inline constexpr char kAnnouncementsEndpoint[] = "https://share.trellick.app/v1/announcements";
// Defaults of API-provider accounts and of the endpoint probe.
inline constexpr char kDefaultProviderModel[] = "gpt-5.6-sol";
inline constexpr char kDefaultReasoningEffort[] = "medium";
// What Download Codex opens: the Codex CLI's own page, whose instructions
// install it on this platform (the desktop download is a macOS disk image).
inline constexpr char kCodexDownloadUrl[] = "https://github.com/openai/codex";

}  // namespace trellick
