// The shell's page script (renderer/shell/api.js) and the page's bridge
// (renderer/bridge.js), as they ship, against the core's half of the
// transport: the harness's /bridge answers as the shell does, a registry as
// its changes against the registry the page holds. What the page reads must
// be what the core answers in plain JSON.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  startHarness, makeCodexHome, registry, account, identityAuth, snapshotName,
} from './support/harness.mjs';

const root = fileURLToPath(new URL('../../', import.meta.url));
const apiScript = readFileSync(root + 'renderer/shell/api.js', 'utf8');
const bridgeScript = readFileSync(root + 'renderer/bridge.js', 'utf8');

// The WebKit message handler, as the harness's transport: postMessage hands
// the posted text to /bridge and resolves with the text the core sends back.
function channelInit() {
  window.__posted = [];
  window.__replies = [];
  window.webkit = {
    messageHandlers: {
      trellick: {
        postMessage(text) {
          window.__posted.push(JSON.parse(text));
          return fetch('/bridge', { method: 'POST', body: text }).then((response) => response.text()
            .then((body) => { window.__replies.push(body); if (!response.ok) throw body; return body; }));
        },
      },
    },
  };
}

test('the shell script and the bridge read every answer as the core gives it', async () => {
  const letters = ['a', 'b', 'c'];
  const accounts = letters.map((l) => account({ account_key: `user-${l}::acct-${l}`, chatgpt_account_id: `acct-${l}`, chatgpt_user_id: `user-${l}`, email: `${l}@example.com` }));
  const snapshots = Object.fromEntries(letters.map((l) => [snapshotName(`user-${l}::acct-${l}`), identityAuth(`user-${l}`, `acct-${l}`)]));
  const home = makeCodexHome(registry(accounts, 'user-a::acct-a'), { snapshots });
  const harness = await startHarness(home);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(String(err)));
    // Any page of the harness's origin without a policy of its own.
    await page.goto(harness.url + '/opened');
    await page.evaluate(channelInit);
    await page.evaluate(apiScript);
    await page.evaluate(bridgeScript);

    const first = await page.evaluate(() => window.trellick.getRegistry());
    assert.deepEqual(first, await harness.invoke('get_registry'));

    // The switch's answer builds on the registry the page now holds: only
    // what changed comes, and the page puts the rest back.
    const switched = await page.evaluate(() => window.trellick.switchAccount('user-b::acct-b'));
    assert.equal(switched.ok, true, JSON.stringify(switched));
    assert.deepEqual(switched.registry, await harness.invoke('get_registry'));
    const again = await page.evaluate(() => window.trellick.getRegistry());
    assert.deepEqual(again, await harness.invoke('get_registry'));

    // The first registry came whole, the later ones as changes against it.
    const forms = await page.evaluate(() => window.__replies.slice(0, 3).map((text) => (
      text.charAt(0) === '~' ? JSON.parse(text.slice(1)).base : 'plain')));
    assert.equal(forms[0], null);
    assert.equal(typeof forms[1], 'number');
    assert.equal(typeof forms[2], 'number');

    // Every call named the newest registry the page held.
    const named = await page.evaluate(() => window.__posted.map((p) => p.registry));
    assert.equal(named[0], null);
    assert.equal(typeof named[1], 'number');
    assert.ok(named[2] > named[1], JSON.stringify(named));

    // A rejected call rejects with the core's text.
    const rejected = await page.evaluate(() => window.trellick.switchAccount(5).then(() => null, (e) => e));
    assert.match(rejected, /invalid args `accountKey` for command `switch_account`/);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await harness.stop();
  }
});
