// Whether what the page shows can be read: the contrast of every text, icon
// button and field border against what is painted behind it (in both views,
// in every state that brings a style of its own), and the provider form's
// labels on one line in every language at both sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, account, registry, usage, usageWindow, waitForIdle } from './support/harness.mjs';
import { loopbackService, gate, freePort } from './support/services.mjs';
import { PASSING } from './support/mock_responses.mjs';
import { contrastShortfalls } from './support/contrast.mjs';

const NOW = 1_800_000_000;
const H = 3600;

function provider(key, id, model) {
  return account({
    account_key: key, email: `${id}.example.com`, alias: id, auth_mode: 'provider', last_used_at: NOW - 100,
    provider: { id, base_url: `https://${id}.example.com/v1`, model, model_reasoning_effort: null },
  });
}

// One card of each look: every plan badge, the active and an expired card,
// usage at each level, no usage, and provider cards with each test result.
const FIXTURE = registry([
  account({
    account_key: 'k-pro', email: 'pro@example.com', alias: 'work', plan: 'pro', last_used_at: NOW,
    last_usage: usage(usageWindow(37.5, NOW + 2 * H), usageWindow(75, NOW + 50 * H), 'pro'), last_usage_at: NOW - 300,
  }),
  account({
    account_key: 'k-plus', email: 'plus@example.com', plan: 'plus', last_used_at: NOW - 1,
    last_usage: usage(usageWindow(95, NOW - 60), usageWindow(10, NOW + 4 * 24 * H), 'plus'), last_usage_at: NOW - 50 * H,
  }),
  account({ account_key: 'k-go', email: 'go@example.com', plan: 'go', last_used_at: NOW - 2 }),
  account({ account_key: 'k-free', email: 'free@example.com', plan: 'free', last_used_at: NOW - 3 }),
  account({ account_key: 'k-team', email: 'team@example.com', plan: 'team', last_used_at: NOW - 4 }),
  account({ account_key: 'k-none', email: 'none@example.com', last_used_at: NOW - 5 }),
  provider('p-pending', 'pending', 'gpt-5.6-sol'),
  provider('p-success', 'success', 'custom-model'),
  provider('p-error', 'error', 'claude-x'),
], 'k-pro');

const CHECK = {
  ok: true,
  statuses: {
    'k-plus': { ok: false, expired: true, error: 'Session expired — sign in again with Add Account. (refresh token rejected)' },
  },
};

const ANNOUNCEMENTS = [
  { title: 'News', body: 'Version 2 is out', url: 'https://example.com/news' },
  { body: 'Maintenance on Sunday' },
];

// The buttons and options that change their look under the pointer.
const HOVERED = [
  '#login-btn', '#add-api-btn', '#view-grid-btn', '#lang-select',
  '.account-card[data-key="k-free"] .switch-btn', '.account-card[data-key="k-free"] .remove-btn',
  '.account-card[data-key="k-free"] .refresh-one-btn', '.account-card[data-key="p-success"] .test-api-btn',
  '.announcement-item.clickable',
];

// What every run must have measured, so that a measure that finds nothing
// cannot pass: a sample of the styles, by the element each names.
const EXPECTED = [
  /^span\.usage-label in card k-pro$/, /^span\.usage-reset in card k-plus$/, /^div\.usage-stale/, /^div\.no-usage/,
  /^span\.badge\.badge-free/, /^span\.badge\.badge-expired/, /^div\.expired-note/, /^span#app-version/,
  /^div\.provider-test-result\.pending/, /^div\.provider-test-result\.error/, /^div\.provider-note/,
  /^button#login-btn\.btn\.btn-primary > span$/, /^button\.btn\.btn-ghost\.remove-btn in card/, /^span\.announcement-message/,
  /^label$|^div\.api-form-grid > label$/, /^input#api-base-url$/, /^div#api-test-status\.api-test-status\.pending$/,
  /^div#api-provider-hint/, /^span\.toast-message$/, /^button\.toast-close$/, /^button#modal-confirm\.btn\.btn-danger$/,
  /^span#choice-tertiary-desc/, /^input#prompt-input/, /^span\.login-text/, /^div\.empty-hint/, /^span\.empty-option-desc/,
];

test('contrast: every text, icon button and field border reaches AA, in the list and the grid', async (t) => {
  const announcements = await loopbackService(() => ({ status: 200, body: { announcements: ANNOUNCEMENTS, ttl_seconds: 600 } }));
  const held = gate();
  let probeAnswer = PASSING;
  const endpoint = await loopbackService(async () => {
    if (probeAnswer === null) await held.pass();
    return { status: (probeAnswer ?? PASSING).status, body: (probeAnswer ?? PASSING).json };
  });
  const port = await freePort();
  const env = { TRELLICK_ANNOUNCEMENTS_ENDPOINT: `${announcements.url}/v1/announcements` };
  const s = await session(FIXTURE, {
    now: NOW * 1000, checkAccounts: CHECK,
    harness: { env, args: ['--login-port', String(port), '--login-timeout-ms', '600000'] },
  });
  const empty = await session(registry([]), { now: NOW * 1000, harness: { env } });
  const short = [];
  const measured = [];
  const measure = async (page, where, scope = 'body') => {
    const found = await contrastShortfalls(page, scope);
    for (const r of found.short) short.push({ where, ...r });
    measured.push(...found.results.map((r) => r.element));
  };
  try {
    const { page } = s;
    // The announcements hold still, so that the pointer can rest on one.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.waitForSelector('.account-card.expired');
    await page.waitForSelector('#announcement-bar:not(.hidden)');
    await page.waitForSelector('#app-version:not(.hidden)');
    await page.evaluate(() => {
      const p = window.trellickPage;
      p.state.providerTestStatuses['p-pending'] = { state: 'pending', message: window.t('api.testing') };
      p.state.providerTestStatuses['p-success'] = { state: 'success', message: '✓ Basic Responses check passed (HTTP 200)' };
      p.state.providerTestStatuses['p-error'] = { state: 'error', message: '✕ Endpoint returned HTTP 500: upstream broke' };
      p.render();
    });

    for (const view of ['list', 'grid']) {
      await t.test(`${view} view`, async () => {
        await page.click(`#view-${view}-btn`);
        await page.mouse.move(0, 0);
        await measure(page, `${view}: the page`);
        for (const selector of HOVERED) {
          await page.hover(selector);
          await measure(page, `${view}: ${selector} under the pointer`, selector);
        }
        await page.mouse.move(0, 0);
      });
    }

    await t.test('the provider form: add with each status, then edit', async () => {
      await page.click('#add-api-btn');
      await measure(page, 'form: add', '#api-form');
      await page.fill('#api-base-url', endpoint.url + '/v1');
      await page.fill('#api-key', 'sk-contrast');
      probeAnswer = null;
      await page.click('#api-form-test');
      await held.reached;
      await measure(page, 'form: probe pending', '#api-form');
      held.open();
      await page.waitForSelector('#api-test-status.success');
      await waitForIdle(page);
      await measure(page, 'form: probe passed', '#api-form');
      probeAnswer = { status: 401, json: { error: 'bad key' } };
      await page.click('#api-form-test');
      await page.waitForSelector('#api-test-status.error');
      await waitForIdle(page);
      await measure(page, 'form: probe failed', '#api-form');
      await page.click('#api-form-cancel');
      await page.click('.account-card[data-key="p-success"] .edit-api-btn');
      await measure(page, 'form: edit', '#api-form');
      await page.click('#api-form-cancel');
    });

    await t.test('the sign-in banner', async () => {
      await page.click('#login-btn');
      await page.waitForSelector('#login-banner:not(.hidden)');
      await measure(page, 'sign-in banner', '#login-banner');
      await page.click('#login-cancel-btn');
      await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
      await waitForIdle(page);
    });

    await t.test('toasts of each kind', async () => {
      for (const kind of ['info', 'success', 'error']) {
        // Its timer is stopped in the step that shows it, so it is still
        // there to be measured however long the steps between take.
        await page.evaluate((k) => {
          const p = window.trellickPage;
          p.showToast(`A ${k} message`, k);
          clearTimeout(p.state.toastTimer);
          p.state.toastTimer = null;
        }, kind);
        // Measured once it has faded in.
        await page.waitForFunction(() => document.getElementById('toast').getAnimations().every((a) => a.playState === 'finished'));
        await measure(page, `toast: ${kind}`, '#toast');
      }
    });

    await t.test('dialogs', async () => {
      const dialogs = [
        { name: 'remove confirmation', overlay: 'modal-overlay', open: () => page.click('.account-card[data-key="k-free"] .remove-btn') },
        {
          name: 'a plain confirmation', overlay: 'modal-overlay',
          open: () => page.evaluate(() => { window.trellickPage.showConfirm({ title: 'Sure?', message: 'A question.' }); }),
        },
        { name: 'import choice', overlay: 'choice-overlay', open: () => page.click('#import-btn') },
        {
          name: 'share-link prompt', overlay: 'prompt-overlay',
          open: async () => {
            await page.click('#import-btn');
            await page.waitForSelector('#choice-overlay.visible');
            await page.click('#choice-secondary');
          },
        },
      ];
      for (const d of dialogs) {
        await d.open();
        await page.waitForSelector(`#${d.overlay}.visible`);
        await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));
        await measure(page, `dialog: ${d.name}`, `#${d.overlay}`);
        if (d.overlay === 'prompt-overlay') {
          await page.fill('#prompt-input', 'https://share.example.test/share/typed');
          await measure(page, `dialog: ${d.name}, typed`, `#${d.overlay}`);
        }
        const confirm = await page.$(`#${d.overlay} .btn-primary, #${d.overlay} .btn-danger`);
        if (confirm) {
          await confirm.hover();
          await measure(page, `dialog: ${d.name}, confirm under the pointer`, `#${d.overlay}`);
        }
        await page.keyboard.press('Escape');
        await page.waitForSelector(`#${d.overlay}.hidden`, { state: 'attached' });
      }
    });

    await t.test('the empty state', async () => {
      await empty.page.hover('#empty-login-btn');
      await measure(empty.page, 'empty state');
    });

    assert.deepEqual(short, [], 'short of AA:\n' + short.map((r) => JSON.stringify(r)).join('\n'));
    for (const pattern of EXPECTED) assert.ok(measured.some((name) => pattern.test(name)), `never measured: ${pattern}`);
    assert.deepEqual([...s.errors, ...empty.errors], []);
  } finally {
    held.open();
    await s.close();
    await empty.close();
    await announcements.close();
    await endpoint.close();
  }
});

test('the provider form\'s labels stay on one line in every language, at both sizes', async (t) => {
  for (const viewport of [{ width: 620, height: 480 }, { width: 1068, height: 722 }]) {
    const s = await session(registry([]), { viewport });
    try {
      const { page } = s;
      await page.click('#add-api-btn');
      for (const lang of ['en', 'zh', 'ja']) {
        await t.test(`${lang} at ${viewport.width}×${viewport.height}`, async () => {
          await page.selectOption('#lang-select', lang);
          const labels = await page.$$eval('.api-form-grid label', (els) => els.map((label) => {
            const range = document.createRange();
            range.selectNodeContents(label);
            const field = document.getElementById(label.htmlFor).getBoundingClientRect();
            return {
              text: label.textContent,
              lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
              cut: label.scrollWidth > label.clientWidth,
              clear: label.getBoundingClientRect().right <= field.left,
              fieldWidth: Math.round(field.width),
            };
          }));
          assert.equal(labels.length, 5);
          for (const label of labels) {
            assert.deepEqual([label.lines, label.cut, label.clear], [1, false, true], JSON.stringify(label));
            assert.ok(label.fieldWidth >= 300, `the field beside "${label.text}" is only ${label.fieldWidth}px`);
          }
        });
      }
    } finally {
      await s.close();
    }
  }
});
