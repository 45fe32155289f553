// ChatGPT accounts for the card page tests: a fixture of accounts named by
// letter, with stored credentials that the usage mock tells apart.
import { account, registry, opaqueAuth } from './harness.mjs';

export const T0 = 1_800_000_000;

// ChatGPT accounts named by letter: key "k-x", email "x@example.com", and
// account id "acct-x" in its stored credentials (the usage mock answers by
// that id). `stored` lists the letters that have credentials.
export function chatgptFixture(letters, { active = null, stored = letters } = {}) {
  const fixture = registry(letters.map((l, i) => account({
    account_key: `k-${l}`, email: `${l}@example.com`, plan: 'plus', last_used_at: T0 - i,
  })), active === null ? null : `k-${active}`);
  const snapshots = Object.fromEntries(stored.map((l) => [`k-${l}.auth.json`, opaqueAuth(`acct-${l}`)]));
  return { fixture, snapshots };
}
