// The Codex home both page benchmarks measure: `count` ChatGPT accounts with
// stored usage (as a Sub2API import brings them), the first active, and the
// first two with credentials so that Switch can go back and forth. Also
// run on its own: `node fixture.mjs write DIR COUNT`.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FAR_FUTURE = 4102444800; // 2100-01-01

export function account(i) {
  return {
    account_key: `user-${i}::acct-${i}`, chatgpt_account_id: `acct-${i}`, chatgpt_user_id: `user-${i}`,
    email: `person${i}@example.com`, alias: i % 3 === 1 ? '工作' : '', account_name: null, plan: 'plus',
    auth_mode: 'chatgpt', created_at: 1700000000 + i, last_used_at: null,
    last_usage: {
      primary: { used_percent: 12.5 + (i % 80), window_minutes: 300, resets_at: FAR_FUTURE },
      secondary: { used_percent: 40, window_minutes: 10080, resets_at: FAR_FUTURE },
      credits: { has_credits: false, unlimited: false, balance: null },
      plan_type: 'plus',
    },
    last_usage_at: 1700000500, last_local_rollout: null, provider: null,
  };
}

// Credentials without a readable identity: enough for a switch.
function auth(i) {
  return {
    auth_mode: 'chatgpt', OPENAI_API_KEY: null,
    tokens: { id_token: 'opaque', access_token: 'opaque', refresh_token: 'opaque', account_id: `acct-${i}` },
    last_refresh: '2026-01-01T00:00:00+00:00',
  };
}

// The snapshot file name of an account key that is not plain: unpadded base64url.
function snapshotName(key) {
  return Buffer.from(key).toString('base64url') + '.auth.json';
}

export function writeCodexHome(home, count) {
  const dir = path.join(home, 'accounts');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const accounts = Array.from({ length: count }, (_, i) => account(i));
  const registry = {
    schema_version: 5, active_account_key: accounts[0].account_key, previous_active_account_key: null,
    active_account_activated_at_ms: null, interval_seconds: 60, accounts,
  };
  writeFileSync(path.join(dir, 'registry.json'), JSON.stringify(registry, null, 2) + '\n', { mode: 0o600 });
  for (let i = 0; i < Math.min(2, count); i++) {
    writeFileSync(path.join(dir, snapshotName(accounts[i].account_key)), JSON.stringify(auth(i), null, 2) + '\n',
      { mode: 0o600 });
  }
}

// Sets the first usage bar of `key` in registry.json as another program
// would: the whole file replaced through a rename.
export function changeUsage(home, key, percent) {
  const file = path.join(home, 'accounts', 'registry.json');
  const registry = JSON.parse(readFileSync(file, 'utf8'));
  const account = registry.accounts.find((a) => a.account_key === key);
  if (!account) throw new Error(`no account ${key} in ${file}`);
  account.last_usage.primary.used_percent = percent;
  const text = JSON.stringify(registry, null, 2) + '\n';
  const tmp = file + '.bench.tmp';
  writeFileSync(tmp, text, { mode: 0o600 });
  const at = Date.now();
  renameSync(tmp, file);
  return at;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [command, home, ...rest] = process.argv.slice(2);
  if (command === 'write') writeCodexHome(home, Number(rest[0]));
  else if (command === 'change') process.stdout.write(String(changeUsage(home, rest[0], Number(rest[1]))) + '\n');
  else {
    process.stderr.write('usage: fixture.mjs write DIR COUNT | change DIR KEY PERCENT\n');
    process.exit(2);
  }
}
