// What the transfer page tests share: the two-account fixture, the native
// dialogs answered through the harness, the choice dialog, a loopback share
// service and a session that uses it.
import assert from 'node:assert/strict';
import { withSessionBeside, account, registry, opaqueAuth } from './harness.mjs';
import { shareService } from './services.mjs';

export const SHARE_ID = '7c9e6679-7425-40de-944b-e07fc1f90ae7';

// Two accounts; only k-a has stored credentials.
export const FIXTURE = registry([
  account({ account_key: 'k-a', email: 'a@example.com', last_used_at: 2 }),
  account({ account_key: 'k-b', email: 'b@example.com', last_used_at: 1 }),
], 'k-a');
export const SNAPSHOTS = { 'k-a.auth.json': opaqueAuth('acct-a') };

// Queues the answer of the next native open or save dialog.
export async function answerDialog(harness, answer) {
  const res = await fetch(harness.url + '/dialogs', { method: 'POST', body: JSON.stringify(answer) });
  assert.equal(res.status, 204);
}

export async function dialogRequests(harness) {
  return (await fetch(harness.url + '/dialogs/requests')).json();
}

// Opens a choice dialog with `button` and picks its option `slot`.
export async function choose(page, button, slot) {
  await page.click(button);
  await page.waitForSelector('#choice-overlay.visible');
  await page.click('#' + slot);
}

// One page serves every language of a table: the language is chosen with
// the page's own select before each case.
export async function inLanguage(page, lang) {
  await page.selectOption('#lang-select', lang);
}

// A session on the fixture whose share service is a fresh loopback one;
// `body(session, service)` runs in it, and both are closed after it.
export async function withShareSession(options, body) {
  const service = await shareService(SHARE_ID);
  return withSessionBeside(service, [FIXTURE, {
    home: { snapshots: SNAPSHOTS },
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
    ...options,
  }], body);
}
