#pragma once
// Names of the sign-in service's namespaced claims inside its identity and
// access tokens. They are fixed by that service.

namespace trellick {

// Claim object with chatgpt_account_id, chatgpt_user_id / user_id,
// chatgpt_plan_type and organizations.
inline constexpr char kAuthClaimName[] = "https://api.openai.com/auth";
// Claim object that may carry the e-mail address.
inline constexpr char kProfileClaimName[] = "https://api.openai.com/profile";

}  // namespace trellick
