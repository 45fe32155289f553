#!/usr/bin/env bash
# Runs the real Codex CLI against Codex homes that trellick_core prepared:
#  1. after a provider account is activated, `codex login status` sees the API
#     key and `codex exec` sends its request to the provider's endpoint (a
#     loopback mock) with the account's key and model; once for a plain
#     config.toml and once each for one that starts with a byte-order mark,
#     one with quoted spellings of the managed keys and one whose own tables
#     use quoted spellings of the managed table's id;
#  2. after a ChatGPT account is activated, `codex login status` sees a ChatGPT
#     login in the auth.json that activation wrote;
#  3. after a browser sign-in through trellick-harness (against a loopback
#     OAuth issuer), `codex login status` sees a ChatGPT login in the
#     auth.json the sign-in wrote.
# Codex is run only inside a network namespace that has nothing but loopback.
# Exit 77 (skipped) when the Codex binary or a network namespace is missing.
#   run_codex_peer.sh <codex_peer_activate> <node_modules/@openai/codex/bin/codex.js> <trellick-harness>
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

if [ "${1:-}" != "--inside" ]; then
  helper="$1"
  codex_js="$2"
  harness="$3"
  modules="$(cd "$(dirname "$codex_js")/../../.." 2>/dev/null && pwd)" || skip "Codex CLI not installed (run scripts/install-deps.sh --test)"
  case "$(uname -m)" in
    x86_64) triple=x86_64-unknown-linux-musl; pkg=codex-linux-x64 ;;
    aarch64) triple=aarch64-unknown-linux-musl; pkg=codex-linux-arm64 ;;
    *) skip "no Codex binary for $(uname -m)" ;;
  esac
  codex_bin="$modules/@openai/$pkg/vendor/$triple/bin/codex"
  [ -x "$codex_bin" ] || codex_bin="$modules/@openai/codex/vendor/$triple/codex/codex"
  [ -x "$codex_bin" ] || skip "Codex CLI not installed (run scripts/install-deps.sh --test)"
  [ -x "$helper" ] || fail "helper $helper not built"
  [ -x "$harness" ] || fail "trellick-harness $harness not built"
  command -v python3 >/dev/null || skip "python3 missing"
  command -v ip >/dev/null || skip "ip (iproute2) missing"
  unshare -n true 2>/dev/null || skip "cannot create a network namespace (needs root)"

  # Codex declines to set up its helpers under the system temporary
  # directory, so the work area lives in the current (build) directory.
  work="$(mktemp -d "$PWD/codex-peer-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  unshare -n bash "$0" --inside "$helper" "$codex_bin" "$work" "$harness"
  exit $?
fi

# ---- inside the network namespace: loopback only ----
helper="$2"
codex_bin="$3"
work="$4"
harness="$5"
ip link set lo up || fail "cannot bring up loopback"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy \
      CODEX_API_KEY OPENAI_API_KEY OPENAI_BASE_URL CODEX_HOME
export HOME="$work/home" RUST_LOG=error NO_COLOR=1
mkdir -p "$HOME" "$work/project"

python3 "$here/mock_responses.py" --port-file "$work/port" --log "$work/requests.jsonl" &
mock_pid=$!
trap 'kill "$mock_pid" 2>/dev/null; wait "$mock_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "mock server did not start"
port="$(cat "$work/port")"
touch "$work/requests.jsonl"

# 1. A provider account, activated over a config.toml of the user's own:
#    `codex login status` sees the API key and `codex exec` calls the mock
#    with the account's key and model. One Codex home per starting file.
provider_round() {
  local label="$1" home="$work/home-$1" key
  mkdir -p "$home"
  cp "$2" "$home/config.toml"
  key="sk-peer-$label-$(date +%s)-key"
  "$helper" "$home" provider "http://127.0.0.1:$port/v1/" "$key" "gpt-5.6-sol" \
    "Peer Gateway" > "$work/provider-key" || fail "[$label] activating the provider account failed"
  CODEX_HOME="$home" timeout 30 "$codex_bin" login status </dev/null >"$work/status-$label.out" 2>&1
  local status_rc=$?
  if [ "$status_rc" != 0 ] || ! grep -qi "API key" "$work/status-$label.out"; then
    cat "$work/status-$label.out"; echo "--- config.toml"; cat "$home/config.toml"
    fail "[$label] codex login status (rc $status_rc) does not report the API key"
  fi
  (cd "$work/project" && CODEX_HOME="$home" timeout 90 "$codex_bin" exec \
     --skip-git-repo-check "hi" </dev/null >"$work/exec-$label.out" 2>"$work/exec-$label.err")
  local exec_rc=$?
  python3 - "$work/requests.jsonl" "$key" "gpt-5.6-sol" <<'PY' || {
import json, sys
log, key, model = sys.argv[1:4]
entries = [json.loads(line) for line in open(log, encoding="utf-8") if line.strip()]
posts = [e for e in entries if e["method"] == "POST" and e["path"].split("?")[0] == "/v1/responses"
         and e["headers"].get("authorization") == "Bearer " + key]
if not posts:
    sys.exit("no POST /v1/responses with this account's key reached the mock; requests: %r"
             % [(e["method"], e["path"], e["headers"].get("authorization")) for e in entries])
body = json.loads(posts[0]["body"])
if body.get("model") != model:
    sys.exit("model was %r" % body.get("model"))
print("provider request ok: %d POST(s), model %s" % (len(posts), body["model"]))
PY
    echo "--- codex exec (rc $exec_rc) stdout"; cat "$work/exec-$label.out"
    echo "--- stderr"; tail -40 "$work/exec-$label.err"
    echo "--- config.toml"; cat "$home/config.toml"
    fail "[$label] codex did not call the provider as configured"
  }
  [ "$exec_rc" = 0 ] || { tail -20 "$work/exec-$label.err"; fail "[$label] codex exec exited $exec_rc"; }
  grep -q "peer-mock-reply" "$work/exec-$label.out" \
    || { cat "$work/exec-$label.out"; fail "[$label] codex did not print the mock's reply"; }
  echo "[$label] codex login status: $(head -1 "$work/status-$label.out")"
}

mkdir -p "$work/configs"
printf '# my own settings\nmodel = "o3"\napproval_policy = "never"\n' > "$work/configs/plain.toml"
# A byte-order mark before the first key.
printf '\xef\xbb\xbfmodel = "o3"\napproval_policy = "never"\n' > "$work/configs/bom.toml"
# The managed keys in quoted spellings.
printf '"model" = "o3"\n'"'"'model_provider'"'"' = "openai"\n"model_reasoning_effort" = "low"\napproval_policy = "never"\n' \
  > "$work/configs/quoted-keys.toml"
# The user's own table for the same provider id, in quoted and spaced
# spellings; the managed table must move aside and be the one Codex uses.
printf 'approval_policy = "never"\n\n[model_providers."peergateway"]\nname = "mine"\nbase_url = "http://127.0.0.1:1/v1"\nwire_api = "responses"\n\n[ model_providers . '"'"'peergateway-trellick'"'"' ]\nname = "mine too"\nbase_url = "http://127.0.0.1:1/v1"\nwire_api = "responses"\n' \
  > "$work/configs/quoted-table.toml"
for label in plain bom quoted-keys quoted-table; do
  provider_round "$label" "$work/configs/$label.toml"
done
# Both user tables were recognised in their spellings: the managed one took the next id.
grep -q '^model_provider = "peergateway-trellick-2"' "$work/home-quoted-table/config.toml" \
  || { cat "$work/home-quoted-table/config.toml"; fail "[quoted-table] the managed table did not move aside"; }
codex_home="$work/home-plain"

# 2. A ChatGPT account, activated over the provider one.
python3 - "$work/chatgpt-auth.json" <<'PY' || fail "cannot write the ChatGPT credentials"
import base64, json, sys, time
def seg(obj):
    return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()
now = int(time.time())
header = {"alg": "RS256", "typ": "JWT"}
claims = {
    "iss": "https://auth.openai.com", "aud": ["app_peer"], "sub": "user-peer",
    "iat": now, "exp": now + 3600, "email": "peer@example.test",
    "https://api.openai.com/auth": {"chatgpt_account_id": "acct-peer", "chatgpt_user_id": "user-peer",
                                    "chatgpt_plan_type": "plus"},
    "https://api.openai.com/profile": {"email": "peer@example.test"},
}
access = dict(claims, aud=["https://api.openai.com/v1"])
token = lambda c: "%s.%s.%s" % (seg(header), seg(c), seg({"sig": 1}))
auth = {"auth_mode": "chatgpt", "OPENAI_API_KEY": None,
        "tokens": {"id_token": token(claims), "access_token": token(access),
                   "refresh_token": "rt-peer", "account_id": "acct-peer"}}
json.dump(auth, open(sys.argv[1], "w"))
PY
"$helper" "$codex_home" chatgpt "$work/chatgpt-auth.json" > "$work/chatgpt-key" \
  || fail "activating the ChatGPT account failed"
grep -q "trellick provider" "$codex_home/config.toml" && { cat "$codex_home/config.toml"; fail "managed blocks left behind"; }
CODEX_HOME="$codex_home" timeout 30 "$codex_bin" login status </dev/null >"$work/status.out" 2>&1
status_rc=$?
if [ "$status_rc" != 0 ] || ! grep -qi "ChatGPT" "$work/status.out"; then
  cat "$work/status.out"
  fail "codex login status (rc $status_rc) does not report a ChatGPT login"
fi
echo "login status: $(grep -i chatgpt "$work/status.out" | head -1)"

# 3. A ChatGPT account added through the browser sign-in.
signin_home="$work/signin-home"
mkdir -p "$signin_home"
python3 "$here/signin_peer.py" "$harness" "$signin_home" || fail "the browser sign-in failed"
cmp -s "$signin_home/auth.json" "$signin_home/accounts/"*.auth.json \
  || fail "auth.json differs from the new account's snapshot"
CODEX_HOME="$signin_home" timeout 30 "$codex_bin" login status </dev/null >"$work/signin-status.out" 2>&1
status_rc=$?
if [ "$status_rc" != 0 ] || ! grep -qi "ChatGPT" "$work/signin-status.out"; then
  cat "$work/signin-status.out"; cat "$signin_home/auth.json"
  fail "codex login status (rc $status_rc) does not report a ChatGPT login after the sign-in"
fi
echo "login status after sign-in: $(grep -i chatgpt "$work/signin-status.out" | head -1)"
echo "codex peer checks passed"
exit 0
