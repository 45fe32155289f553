// What the layout owes the reader: usage rows whose labels fit and whose
// bars line up, a header summary that is not cut while there is room, and
// controls that assistive technology can name and read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, sessionsAhead, account, registry, usage, usageWindow } from './support/harness.mjs';

const NOW = 1_800_000_000;
const H = 3600;

// Reset texts of very different lengths in one card, and in another (the
// longest, "47 時間 59 分後にリセット", is wider than the list's 130px column).
const FIXTURE = registry([
  account({
    account_key: 'k-a', email: 'alice@example.com', plan: 'pro', last_used_at: NOW,
    last_usage: usage(usageWindow(37.5, NOW + 2 * H + 14 * 60), usageWindow(100, NOW + 3 * 24 * H), 'pro'),
    last_usage_at: NOW - 60,
  }),
  account({
    account_key: 'k-b', email: 'bob@example.com', plan: 'plus', last_used_at: NOW - 1,
    last_usage: usage(usageWindow(5, NOW + 47 * H + 59 * 60), usageWindow(64, null), 'plus'),
    last_usage_at: NOW - 60,
  }),
  account({ account_key: 'k-c', email: 'carol@example.com', last_used_at: NOW - 2 }),
  account({ account_key: 'k-d', email: 'dave@example.com', last_used_at: NOW - 3 }),
  account({ account_key: 'k-e', email: 'erin@example.com', last_used_at: NOW - 4 }),
], 'k-b');

// Per card: each row's label box against its text and its bar.
function measureRows(page) {
  return page.$$eval('.account-card', (cards) => cards.filter((c) => c.querySelector('.usage-row')).map((card) => {
    const rows = [...card.querySelectorAll('.usage-row')].map((row) => {
      const label = row.querySelector('.usage-label');
      const reset = row.querySelector('.usage-reset');
      const track = row.querySelector('.usage-track').getBoundingClientRect();
      return {
        labelFits: label.scrollWidth <= label.clientWidth,
        resetFits: reset.scrollWidth <= reset.clientWidth,
        gap: Math.round(track.left - label.getBoundingClientRect().right),
        track: [Math.round(track.left), Math.round(track.width)],
      };
    });
    return { key: card.dataset.key, rows };
  }));
}

test('usage rows: labels fit and the bars of a card line up, in every language, view and size', async (t) => {
  for (const viewport of [{ width: 1068, height: 722 }, { width: 620, height: 480 }]) {
    const s = await session(FIXTURE, { now: NOW * 1000, viewport });
    try {
      for (const lang of ['en', 'zh', 'ja']) {
        for (const view of ['list', 'grid']) {
          await t.test(`${lang} ${view} ${viewport.width}x${viewport.height}`, async () => {
            await s.page.selectOption('#lang-select', lang);
            await s.page.click(`#view-${view}-btn`);
            const cards = await measureRows(s.page);
            assert.equal(cards.length, 2);
            for (const card of cards) {
              const [five, weekly] = card.rows;
              assert.ok(five.labelFits && weekly.labelFits, `${card.key}: a label is cut`);
              assert.ok(five.resetFits && weekly.resetFits, `${card.key}: a reset text is cut`);
              assert.ok(five.gap >= 8 && weekly.gap >= 8, `${card.key}: a label runs into its bar`);
              assert.deepEqual(five.track, weekly.track, `${card.key}: the bars differ`);
              assert.ok(five.track[1] >= 48, `${card.key}: the bar is only ${five.track[1]}px`);
            }
          });
        }
      }
    } finally {
      await s.close();
    }
  }
});

test('grid view: each usage bar takes at least 60% of its card\'s inner width, in every language and column count', async (t) => {
  // 1068 px shows three columns, 760 two and 620 one.
  for (const viewport of [{ width: 1068, height: 722 }, { width: 760, height: 600 }, { width: 620, height: 480 }]) {
    const s = await session(FIXTURE, { now: NOW * 1000, viewport });
    try {
      await s.page.click('#view-grid-btn');
      for (const lang of ['en', 'zh', 'ja']) {
        await t.test(`${lang} at ${viewport.width}`, async () => {
          await s.page.selectOption('#lang-select', lang);
          const cards = await s.page.$$eval('.account-card', (all) => all.filter((c) => c.querySelector('.usage-row')).map((card) => {
            const cs = getComputedStyle(card);
            const inner = card.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
            return {
              key: card.dataset.key, inner,
              bars: [...card.querySelectorAll('.usage-track')].map((el) => el.getBoundingClientRect().width),
              // Each reset text is whole and under its own bar.
              resets: [...card.querySelectorAll('.usage-row')].map((row) => {
                const reset = row.querySelector('.usage-reset').getBoundingClientRect();
                const track = row.querySelector('.usage-track').getBoundingClientRect();
                const el = row.querySelector('.usage-reset');
                return { whole: el.scrollWidth <= el.clientWidth, under: reset.top >= track.bottom, text: el.textContent };
              }),
            };
          }));
          assert.equal(cards.length, 2);
          for (const card of cards) {
            for (const bar of card.bars) {
              assert.ok(bar >= 0.6 * card.inner, `${card.key}: a bar of ${bar.toFixed(1)}px in ${card.inner}px`);
            }
            for (const reset of card.resets.filter((r) => r.text !== '')) {
              assert.deepEqual({ whole: reset.whole, under: reset.under }, { whole: true, under: true }, reset.text);
            }
          }
        });
      }
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  }
});

test('header: at most 112 px tall at any width from the smallest window up, every control in reach and named', async (t) => {
  const s = await session(FIXTURE, { now: NOW * 1000, viewport: { width: 620, height: 480 } });
  const names = {
    en: ['Add Account', 'Add API', 'Refresh Usage', 'Import', 'Export', 'Download Codex'],
    zh: ['添加账户', '添加 API', '刷新用量', '导入', '导出', '下载 Codex'],
    ja: ['アカウントを追加', 'API を追加', '使用量を更新', 'インポート', 'エクスポート', 'Codex をダウンロード'],
  };
  try {
    const { page } = s;
    for (const lang of ['en', 'zh', 'ja']) {
      await page.selectOption('#lang-select', lang);
      for (const width of [620, 700, 800, 900, 1000, 1068, 1100, 1150, 1400]) {
        await t.test(`${lang} at ${width}`, async () => {
          await page.setViewportSize({ width, height: width === 620 ? 480 : 722 });
          const seen = await page.evaluate(() => {
            const header = document.querySelector('.titlebar').getBoundingClientRect();
            const controls = [...document.querySelectorAll('.header-right button, .header-right select')].map((el) => {
              const r = el.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return { id: el.id, inside: r.left >= 0 && r.right <= window.innerWidth && r.bottom <= header.bottom, hit: el.contains(hit) };
            });
            return { height: header.height, out: controls.filter((c) => !c.inside || !c.hit).map((c) => c.id) };
          });
          assert.ok(seen.height <= 112, `the header is ${seen.height}px`);
          assert.deepEqual(seen.out, []);
          // An icon-only button keeps its label for assistive technology.
          for (const name of names[lang]) {
            assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
          }
        });
      }
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('header summary: whole while there is room, cut with its text as a tooltip only when there is none', async (t) => {
  const long = 'a.very.long.mailbox.name.that.goes.on.and.on.and.on.and.on@sub.department.example.com';
  const cases = [
    { lang: 'en', width: 1068, active: 'bob@example.com', cut: false, summary: '5 accounts · active: bob@example.com' },
    { lang: 'ja', width: 1068, active: 'bob@example.com', cut: false, summary: 'アカウント 5 件 · アクティブ: bob@example.com' },
    { lang: 'zh', width: 1068, active: 'bob@example.com', cut: false, summary: '5 个账户 · 当前账户：bob@example.com' },
    { lang: 'ja', width: 620, active: 'bob@example.com', cut: false, summary: 'アカウント 5 件 · アクティブ: bob@example.com' },
    { lang: 'en', width: 620, active: long, cut: true, summary: `5 accounts · active: ${long}` },
  ];
  const opening = sessionsAhead(cases.map((c) => {
    const fixture = structuredClone(FIXTURE);
    fixture.accounts[1].email = c.active;
    return [fixture, { now: NOW * 1000, viewport: { width: c.width, height: 600 }, storage: { 'trellick-language': c.lang } }];
  }));
  for (const [i, c] of cases.entries()) {
    await t.test(`${c.lang} at ${c.width}: ${c.cut ? 'cut' : 'whole'}`, async () => {
      const s = await opening[i];
      try {
        const seen = await s.page.$eval('#summary', (el) => ({
          text: el.textContent, cut: el.scrollWidth > el.clientWidth, title: el.getAttribute('title'),
          inWindow: el.getBoundingClientRect().right <= window.innerWidth,
        }));
        assert.deepEqual(seen, { text: c.summary, cut: c.cut, title: c.cut ? c.summary : null, inWindow: true });
        // The tooltip follows the room: a wider window shows it whole.
        if (c.cut) {
          await s.page.setViewportSize({ width: 1600, height: 600 });
          await s.page.waitForFunction(() => !document.getElementById('summary').hasAttribute('title'));
        }
      } finally {
        await s.close();
      }
    });
  }
});

test('assistive technology: named icon buttons, pressed views, the form\'s state and live messages', async () => {
  const s = await session(FIXTURE, { now: NOW * 1000 });
  try {
    const { page } = s;
    for (const name of ['Refresh usage for alice@example.com', 'Export alice@example.com', 'Remove alice@example.com',
      'Remove bob@example.com', 'Export erin@example.com']) {
      assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
    }
    // The tooltip keeps the general text.
    assert.equal(await page.getAttribute('.account-card[data-key="k-a"] .remove-btn', 'title'), 'Remove account');

    const pressed = () => page.evaluate(() => ['view-list-btn', 'view-grid-btn'].map((id) => document.getElementById(id).getAttribute('aria-pressed')));
    assert.deepEqual(await pressed(), ['true', 'false']);
    await page.click('#view-grid-btn');
    assert.deepEqual(await pressed(), ['false', 'true']);

    const expanded = () => page.getAttribute('#add-api-btn', 'aria-expanded');
    assert.equal(await expanded(), 'false');
    assert.equal(await page.getAttribute('#add-api-btn', 'aria-controls'), 'api-form');
    await page.click('#add-api-btn');
    await page.waitForFunction(() => document.getElementById('add-api-btn').getAttribute('aria-expanded') === 'true');
    await page.click('#api-form-test');
    const status = await page.$eval('#api-test-status', (el) => [el.getAttribute('role'), el.getAttribute('aria-live'), el.textContent]);
    assert.deepEqual(status, ['status', 'polite', 'Enter the endpoint URL and API key first.']);
    await page.click('#api-form-cancel');
    await page.waitForFunction(() => document.getElementById('add-api-btn').getAttribute('aria-expanded') === 'false');

    // The toast is read out: errors at once, the rest politely.
    const toast = () => page.$eval('#toast', (el) => [el.getAttribute('role'), el.getAttribute('aria-live'), el.getAttribute('aria-atomic')]);
    await page.evaluate(() => window.trellickPage.showToast('Something failed', 'error'));
    assert.deepEqual(await toast(), ['alert', 'assertive', 'true']);
    await page.evaluate(() => window.trellickPage.showToast('Some of it failed', 'warning'));
    assert.deepEqual(await toast(), ['alert', 'assertive', 'true']);
    // Shown and looked for in one step, before its timer can hide it.
    const live = await page.evaluate(() => {
      window.trellickPage.showToast('Done', 'success');
      return [...document.querySelectorAll('[role="status"]')]
        .filter((el) => el.textContent === 'Done' && el.getClientRects().length > 0).length;
    });
    assert.equal(live, 1);
    assert.deepEqual(await toast(), ['status', 'polite', 'true']);

    // In another language the names follow.
    await page.selectOption('#lang-select', 'ja');
    assert.equal(await page.getByRole('button', { name: 'alice@example.com を削除', exact: true }).count(), 1);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('dialogs stay inside the smallest window in every language, their buttons in reach', async (t) => {
  // Each dialog opened by its own flow: the import choice, its share-link
  // prompt, and the remove confirmation.
  const dialogs = [
    { name: 'import choice', overlay: 'choice-overlay', open: (page) => page.click('#import-btn'), last: '#choice-cancel' },
    {
      name: 'share-link prompt', overlay: 'prompt-overlay', last: '#prompt-confirm',
      open: async (page) => {
        await page.click('#import-btn');
        await page.waitForSelector('#choice-overlay.visible');
        await page.click('#choice-secondary');
      },
    },
    { name: 'remove confirmation', overlay: 'modal-overlay', open: (page) => page.click('.account-card[data-key="k-a"] .remove-btn'), last: '#modal-confirm' },
  ];
  const s = await session(FIXTURE, { now: NOW * 1000, viewport: { width: 620, height: 480 } });
  try {
    const { page } = s;
    for (const lang of ['en', 'zh', 'ja']) {
      for (const d of dialogs) {
        await t.test(`${d.name} in ${lang}`, async () => {
          await page.selectOption('#lang-select', lang);
          await d.open(page);
          await page.waitForSelector(`#${d.overlay}.visible`);
          // Wait for the panel to have risen into its place.
          await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));
          const box = await page.$eval(`#${d.overlay} .modal`, (el) => {
            const r = el.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
          });
          // Its last button can be scrolled to and pressed inside the panel.
          await page.$eval(d.last, (el) => el.scrollIntoView({ block: 'nearest' }));
          const button = await page.$eval(d.last, (el) => {
            const r = el.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return { inside: r.top >= 0 && r.bottom <= window.innerHeight, hit: hit === el || el.contains(hit) };
          });
          // Closed before the verdict, so that one case's fault stays its own.
          await page.keyboard.press('Escape');
          await page.waitForSelector(`#${d.overlay}.hidden`, { state: 'attached' });
          assert.ok(box.top >= 0 && box.left >= 0, `the panel starts off screen: ${JSON.stringify(box)}`);
          assert.ok(box.bottom <= 480 && box.right <= 620, `the panel ends off screen: ${JSON.stringify(box)}`);
          assert.deepEqual(button, { inside: true, hit: true });
        });
      }
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('toasts: a fault stays longer than a confirmation, a long text longer still; only its close button or Escape dismisses it', async () => {
  const s = await session(FIXTURE, { now: null, fakeTimers: true });
  try {
    const { page } = s;
    // From here on no timer of the page fires unless the test moves time.
    await page.clock.pauseAt(Date.now() + 1000);
    const show = (message, kind) => page.evaluate(([m, k]) => window.trellickPage.showToast(m, k), [message, kind]);
    const shown = () => page.evaluate(() => !document.getElementById('toast').classList.contains('hidden'));
    const away = () => page.mouse.move(2, 2);
    // A long text (300 characters) takes 60 ms a character to read.
    const long = 'x'.repeat(299) + '.';
    const rows = [
      { kind: 'success', text: 'a success', shownAt: [3400], goneAt: 3600 },
      { kind: 'info', text: 'an info', shownAt: [3400], goneAt: 3600 },
      { kind: 'warning', text: 'a warning', shownAt: [3600, 9900], goneAt: 10100 },
      { kind: 'error', text: 'an error', shownAt: [3600, 9900], goneAt: 10100 },
      { kind: 'error', text: long, shownAt: [10100, 17900], goneAt: 18100 },
      { kind: 'success', text: long, shownAt: [3600, 17900], goneAt: 18100 },
    ];
    await away();
    for (const row of rows) {
      const what = `${row.kind} of ${row.text.length} characters`;
      await show(row.text, row.kind);
      let at = 0;
      for (const moment of row.shownAt) {
        await page.clock.runFor(moment - at);
        at = moment;
        assert.equal(await shown(), true, `${what} at ${moment} ms`);
      }
      await page.clock.runFor(row.goneAt - at);
      assert.equal(await shown(), false, `${what} at ${row.goneAt} ms`);

      // A press on its text (to select or scroll it) keeps it; its close
      // button dismisses it.
      await show(row.text, row.kind);
      await page.click('#toast .toast-message');
      assert.equal(await shown(), true, `${what} after a press on its text`);
      await page.click('#toast .toast-close');
      assert.equal(await shown(), false, `${what} after its close button`);
      await away();

      await show(row.text, row.kind);
      await page.keyboard.press('Escape');
      assert.equal(await shown(), false, `${what} after Escape`);
    }

    // While the pointer rests on it, it stays past its time, and goes when
    // the pointer leaves.
    await show('an error', 'error');
    await page.hover('#toast .toast-message');
    await page.clock.runFor(20000);
    assert.equal(await shown(), true, 'under the pointer');
    await away();
    assert.equal(await shown(), false, 'once the pointer left');

    // Its close button is named in the page's language, and gives the
    // keyboard back to where it came from.
    await page.selectOption('#lang-select', 'ja');
    await show('an error', 'error');
    assert.equal(await page.getAttribute('#toast .toast-close', 'aria-label'), '閉じる');
    await page.focus('#refresh-btn');
    await page.focus('#toast .toast-close');
    // A new message keeps the keyboard where it is.
    await show('another error', 'error');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'toast-close');
    await page.keyboard.press('Enter');
    assert.equal(await shown(), false, 'after Enter on its close button');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'refresh-btn');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
