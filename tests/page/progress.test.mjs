// Long work shows itself: while a probe, a share upload, an import or a usage
// refresh runs, the control that started it shows a spinner and stays in
// view, the probe's status line too at the smallest window; a waiting
// sign-in puts the keyboard on the banner's Cancel. Every slow service is a
// loopback mock that holds its answer behind a gate until the test has
// looked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { session, account, registry, opaqueAuth, identityAuth, snapshotName, waitForIdle, makeCodexHome, startHarness } from './support/harness.mjs';
import { loopbackService, shareService, usageBody, gate, freePort } from './support/services.mjs';
import { PASSING } from './support/mock_responses.mjs';

const SMALL = { width: 620, height: 480 };
const SHARE_ID = '0f8fad5b-d9cb-469f-a165-70867728950e';

// Enough cards that the account area scrolls at the smallest size.
function manyAccounts(count = 6) {
  const accounts = [];
  for (let i = 0; i < count; i += 1) {
    accounts.push(account({ account_key: `k-${i}`, email: `user${i}@example.com`, last_used_at: 100 - i }));
  }
  return registry(accounts, 'k-0');
}

// Stored credentials for each of them, so that a usage check asks the
// usage service and an export has something to carry.
const SNAPSHOTS = {
  ...Object.fromEntries([0, 1, 2, 3, 4, 5].map((i) => [`k-${i}.auth.json`, opaqueAuth(`acct-${i}`)])),
  'prov.auth.json': { OPENAI_API_KEY: 'sk-stored' },
};

// The account a share carries: an import takes it only under the key its
// tokens name, so it cannot be one of the opaque ones above.
const SHARED_KEY = 'user-shared::acct-shared';
const sharedAccount = () => account({ account_key: SHARED_KEY, email: 'shared@example.com', last_used_at: 0 });
const SHARED_SNAPSHOT = { [snapshotName(SHARED_KEY)]: identityAuth('user-shared', 'acct-shared') };

// What the user sees of a control and of the status line: whether each lies
// wholly inside the window and inside the visible part of the scrolling
// area, and is not covered there; the control's work marks and spinner.
function look(page, control, status = null) {
  return page.evaluate(([controlSel, statusSel]) => {
    const visible = (el) => {
      if (!el || el.getClientRects().length === 0) return false;
      const r = el.getBoundingClientRect();
      let area = el.parentElement;
      while (area && !(area.scrollHeight > area.clientHeight && getComputedStyle(area).overflowY !== 'visible')) {
        area = area.parentElement;
      }
      const clip = area && area !== document.body && area !== document.documentElement
        ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      const inside = r.top >= Math.max(0, clip.top) - 0.5 && r.bottom <= Math.min(window.innerHeight, clip.bottom) + 0.5 &&
        r.left >= 0 && r.right <= window.innerWidth;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return inside && !!hit && (hit === el || el.contains(hit));
    };
    // The spinner: a spinner element inside the control, or the ring the
    // style sheet draws before it (in the icon square of an empty-state
    // option); either one turning.
    const turning = (el, pseudo) => {
      const cs = getComputedStyle(el, pseudo);
      return (pseudo === null || cs.content !== 'none') && cs.display !== 'none' &&
        cs.animationName === 'spin' && parseFloat(cs.width) > 0;
    };
    const el = document.querySelector(controlSel);
    const own = [...el.querySelectorAll('.login-spinner')].filter((s) => s.getClientRects().length > 0);
    const square = el.querySelector('.empty-option-icon');
    const spinner = own.some((s) => turning(s, null)) || turning(el, '::before') ||
      (square !== null && turning(square, '::before')) || el.classList.contains('spin');
    const icon = el.querySelector(':scope > svg, .empty-option-icon > svg');
    const statusEl = statusSel ? document.querySelector(statusSel) : null;
    return {
      working: el.classList.contains('working'),
      busy: el.getAttribute('aria-busy'),
      spinner,
      iconShown: icon ? getComputedStyle(icon).display !== 'none' : null,
      controlInView: visible(el),
      opacity: getComputedStyle(el).opacity,
      status: statusEl ? { text: statusEl.textContent, cls: statusEl.className, inView: visible(statusEl) } : null,
      headerTop: document.querySelector('.titlebar').getBoundingClientRect().top,
    };
  }, [control, status]);
}

function t(page, key) {
  return page.evaluate((k) => window.t(k), key);
}

for (const lang of ['en', 'zh', 'ja']) {
  test(`a slow probe started with Enter at 620×480 (${lang}): its status and Save's spinner stay in view`, async () => {
    const held = gate();
    const endpoint = await loopbackService(async () => {
      await held.pass();
      return { status: PASSING.status, body: PASSING.json };
    });
    const s = await session(manyAccounts(), { viewport: SMALL, storage: { 'trellick-language': lang } });
    try {
      const { page, harness } = s;
      await page.click('#add-api-btn');
      await page.fill('#api-base-url', endpoint.url + '/v1');
      await page.fill('#api-key', 'sk-slow');
      await page.keyboard.press('Enter');
      await held.reached;

      const pending = await t(page, 'api.testingBeforeAdd');
      if (lang !== 'en') assert.notEqual(pending, 'Testing endpoint before adding…');
      const running = await look(page, '#api-form-save', '#api-test-status');
      assert.deepEqual(running, {
        working: true, busy: 'true', spinner: true, iconShown: null, controlInView: true, opacity: '1',
        status: { text: pending, cls: 'api-test-status pending', inView: true }, headerTop: 0,
      });
      // The probe's spinner is Save's own: the Test button shows none.
      assert.equal((await look(page, '#api-form-test')).spinner, false);

      held.open();
      await page.waitForFunction(() => document.getElementById('api-form').classList.contains('hidden'));
      await waitForIdle(page);
      const after = await look(page, '#api-form-save');
      assert.deepEqual([after.working, after.busy], [false, null]);
      assert.equal((await harness.invoke('get_registry')).data.accounts.length, 7);
      assert.deepEqual(s.errors, []);
    } finally {
      held.open();
      await s.close();
      await endpoint.close();
    }
  });
}

test('a slow probe from Test at 620×480: its own spinner and the result stay in view', async () => {
  const held = gate();
  const endpoint = await loopbackService(async () => {
    await held.pass();
    return { status: 401, body: { error: 'bad key' } };
  });
  const s = await session(manyAccounts(), { viewport: SMALL });
  try {
    const { page } = s;
    await page.click('#add-api-btn');
    await page.fill('#api-base-url', endpoint.url + '/v1');
    await page.fill('#api-key', 'sk-slow');
    await page.focus('#api-model');
    await page.evaluate(() => document.getElementById('api-form-test').click());
    await held.reached;
    const running = await look(page, '#api-form-test', '#api-test-status');
    assert.deepEqual([running.working, running.spinner, running.controlInView, running.status.inView],
      [true, true, true, true]);
    assert.equal(running.status.text, 'Testing endpoint…');

    // The answer replaces the status where it stands.
    held.open();
    await page.waitForFunction(() => document.getElementById('api-test-status').classList.contains('error'));
    await waitForIdle(page);
    const done = await look(page, '#api-form-test', '#api-test-status');
    assert.deepEqual([done.working, done.spinner, done.status.inView], [false, false, true]);
    assert.equal(done.status.text, '✕ Authentication failed (HTTP 401). Check the API key.');
  } finally {
    held.open();
    await s.close();
    await endpoint.close();
  }
});

async function choose(page, opener, slot) {
  await page.click(opener);
  await page.waitForSelector('#choice-overlay.visible');
  await page.click('#' + slot);
}

async function startUpload(page, opener) {
  await choose(page, opener, 'choice-secondary');
  await page.waitForSelector('#modal-overlay.visible');
  await page.click('#modal-confirm');
  await page.waitForSelector('#prompt-overlay.visible');
  await page.click('#prompt-confirm');
}

async function startLinkImport(page, opener) {
  await choose(page, opener, 'choice-secondary');
  await page.waitForSelector('#prompt-overlay.visible');
  await page.fill('#prompt-input', `https://share.example.test/share/${SHARE_ID}`);
  await page.click('#prompt-confirm');
}

const doneDialog = (page) => page.waitForFunction(() =>
  document.getElementById('prompt-overlay').classList.contains('visible') &&
  document.getElementById('prompt-title').textContent === 'Share link created');

// A toast whose text matches `pattern` was shown: looked for in the page's
// record of each toast as it showed (each case has a page of its own), so
// that the toast's timer cannot hide it before a look.
const toastSays = (page, pattern) => page.waitForFunction((source) =>
  window.__toasts.some((toast) => new RegExp(source).test(toast.text)), pattern.source);

test('slow uploads, imports, card tests and usage refreshes: a spinner on the control that started them', async (t) => {
  const cases = [
    {
      name: 'share upload from the header', control: '#export-btn', held: 'upload',
      start: (page) => startUpload(page, '#export-btn'),
      finished: async (page) => { await doneDialog(page); await page.keyboard.press('Escape'); },
    },
    {
      name: 'share upload from a card, redrawn while its dialogs were open',
      control: '.account-card[data-key="k-0"] .export-one-btn', held: 'upload',
      start: async (page) => {
        await choose(page, '.account-card[data-key="k-0"] .export-one-btn', 'choice-secondary');
        await page.waitForSelector('#modal-overlay.visible');
        await page.evaluate(() => window.trellickPage.render());
        await page.click('#modal-confirm');
        await page.waitForSelector('#prompt-overlay.visible');
        await page.click('#prompt-confirm');
      },
      finished: async (page) => { await doneDialog(page); await page.keyboard.press('Escape'); },
    },
    {
      name: 'share-link import from the header', control: '#import-btn', held: 'download', shared: true,
      start: (page) => startLinkImport(page, '#import-btn'),
      finished: (page) => toastSays(page, /^Import complete — 0 added, 1 updated/),
    },
    {
      name: 'share-link import from the empty state', control: '#empty-import-btn', held: 'download', shared: true,
      empty: true,
      start: (page) => startLinkImport(page, '#empty-import-btn'),
      finished: (page) => toastSays(page, /^Import complete — 1 added, 0 updated/),
    },
    {
      name: 'a provider card\'s Test', control: '.account-card[data-key="prov"] .test-api-btn', held: 'probe',
      start: (page) => page.click('.account-card[data-key="prov"] .test-api-btn'),
      finished: (page) => toastSays(page, /^✓ Basic Responses check passed \(HTTP 200\)$/),
    },
    {
      name: 'usage refresh', control: '#refresh-btn', held: 'usage',
      start: (page) => page.click('#refresh-btn'),
      finished: (page) => toastSays(page, /^Usage refreshed$/),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const gates = { upload: gate(), download: gate(), usage: gate(), probe: gate() };
      const open = { upload: true, download: true, usage: true, probe: true };
      const pass = (name) => (open[name] ? Promise.resolve() : gates[name].pass());
      const share = await shareService(SHARE_ID, { upload: () => pass('upload'), download: () => pass('download') });
      const backend = await loopbackService(async () => {
        await pass('usage');
        return { status: 200, body: usageBody(10, 20) };
      });
      const endpoint = await loopbackService(async () => {
        await pass('probe');
        return { status: PASSING.status, body: PASSING.json };
      });
      const fixture = manyAccounts();
      if (c.shared) fixture.accounts.push(sharedAccount());
      fixture.accounts.push(account({
        account_key: 'prov', email: 'gateway.example.com', auth_mode: 'provider', last_used_at: 1,
        provider: { id: 'gw', base_url: endpoint.url + '/v1', model: 'm-1', model_reasoning_effort: null },
      }));
      const s = await session(c.empty ? registry([]) : fixture, {
        home: { snapshots: c.empty ? {} : { ...SNAPSHOTS, ...(c.shared ? SHARED_SNAPSHOT : {}) } }, viewport: SMALL, checkAccounts: 'core',
        harness: { env: { TRELLICK_SHARE_API_BASE: share.url }, args: ['--chatgpt-backend', backend.url] },
      });
      try {
        const { page } = s;
        if (c.shared) {
          // The share the import reads, uploaded by another installation.
          const other = makeCodexHome(registry([sharedAccount()], SHARED_KEY), { snapshots: SHARED_SNAPSHOT });
          const source = await startHarness(other, { env: { TRELLICK_SHARE_API_BASE: share.url } });
          try {
            assert.equal((await source.invoke('export_accounts_share', { opts: { note: null, ttlDays: 7 } })).ok, true);
          } finally {
            await source.stop();
            rmSync(other, { recursive: true, force: true });
          }
        }
        open[c.held] = false;
        await c.start(page);
        await gates[c.held].reached;
        const running = await look(page, c.control);
        assert.deepEqual(
          { working: running.working, busy: running.busy, spinner: running.spinner, inView: running.controlInView, opacity: running.opacity },
          { working: true, busy: 'true', spinner: true, inView: true, opacity: '1' });
        if (running.iconShown !== null && c.held !== 'usage') assert.equal(running.iconShown, false, 'the spinner takes the icon\'s place');
        // Everything else waits, dimmed.
        assert.equal(await page.isDisabled('#login-btn'), true);

        open[c.held] = true;
        gates[c.held].open();
        await c.finished(page);
        await waitForIdle(page);
        if (await page.$(c.control)) {
          const after = await look(page, c.control);
          assert.deepEqual([after.working, after.busy, after.spinner], [false, null, false]);
        }
        assert.deepEqual(s.errors, []);
      } finally {
        for (const g of Object.values(gates)) g.open();
        await s.close();
        await share.close();
        await backend.close();
        await endpoint.close();
      }
    });
  }
});

test('a waiting sign-in puts the keyboard on the banner\'s Cancel, and gives it back', async (t) => {
  for (const opener of ['#login-btn', '#empty-login-btn']) {
    await t.test(opener, async () => {
      const port = await freePort();
      const s = await session(opener === '#login-btn' ? manyAccounts(1) : registry([]), {
        harness: { args: ['--login-port', String(port), '--login-timeout-ms', '600000'] },
      });
      try {
        const { page } = s;
        await page.focus(opener);
        await page.keyboard.press('Enter');
        await page.waitForSelector('#login-banner:not(.hidden)');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'login-cancel-btn');
        // Enter on it cancels: the keyboard alone gets out of the wait.
        await page.keyboard.press('Enter');
        await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
        await waitForIdle(page);
        assert.equal(await page.evaluate(() => document.activeElement.id), opener.slice(1));
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }
});
