// Language detection, switching, the view preference and the three
// translation tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, sessionsAhead, account, registry } from './support/harness.mjs';

const FIXTURE = registry([
  account({ account_key: 'k-a', email: 'a@example.com', last_used_at: 2 }),
  account({ account_key: 'k-b', email: 'b@example.com', last_used_at: 1 }),
], 'k-a');

const TEXTS = {
  en: { login: 'Add Account', summary: '2 accounts · active: a@example.com', switch: 'Switch' },
  zh: { login: '添加账户', summary: '2 个账户 · 当前账户：a@example.com', switch: '切换' },
  ja: { login: 'アカウントを追加', summary: 'アカウント 2 件 · アクティブ: a@example.com', switch: '切替' },
};

test('language detection: stored choice x browser language', async (t) => {
  const cases = [
    { stored: null, locale: 'zh-TW', lang: 'zh' },
    { stored: null, locale: 'ja-JP', lang: 'ja' },
    { stored: null, locale: 'de-DE', lang: 'en' },
    { stored: null, locale: 'en-GB', lang: 'en' },
    { stored: 'fr', locale: 'zh-TW', lang: 'zh' },
    { stored: 'fr', locale: 'ja-JP', lang: 'ja' },
    { stored: 'fr', locale: 'de-DE', lang: 'en' },
    { stored: 'ja', locale: 'zh-CN', lang: 'ja' },
    { stored: 'zh', locale: 'en-US', lang: 'zh' },
    { stored: 'en', locale: 'ja-JP', lang: 'en' },
    { stored: 'ZH', locale: 'de-DE', lang: 'en' },
  ];
  const opening = sessionsAhead(cases.map((c) => [FIXTURE, {
    locale: c.locale,
    storage: c.stored === null ? null : { 'trellick-language': c.stored },
  }]));
  for (const [i, c] of cases.entries()) {
    await t.test(`stored ${c.stored} with ${c.locale}`, async () => {
      const s = await opening[i];
      try {
        const { page } = s;
        const seen = await page.evaluate(() => ({
          lang: I18N.get(),
          htmlLang: document.documentElement.lang,
          select: document.getElementById('lang-select').value,
          login: document.querySelector('#login-btn span').textContent,
          summary: document.getElementById('summary').textContent,
          switchLabel: document.querySelector('.switch-btn').textContent,
          stored: localStorage.getItem('trellick-language'),
        }));
        assert.deepEqual(seen, {
          lang: c.lang, htmlLang: c.lang, select: c.lang,
          login: TEXTS[c.lang].login, summary: TEXTS[c.lang].summary, switchLabel: TEXTS[c.lang].switch,
          // Detection never stores; only a choice does.
          stored: c.stored,
        });
      } finally {
        await s.close();
      }
    });
  }
});

test('language switch: redraws, stores and survives a reload; unsupported codes change nothing', async () => {
  const s = await session(FIXTURE, { locale: 'en-US' });
  try {
    const { page } = s;
    await page.selectOption('#lang-select', 'ja');
    assert.equal(await page.textContent('#summary'), TEXTS.ja.summary);
    assert.equal(await page.textContent('.switch-btn'), TEXTS.ja.switch);
    assert.equal(await page.getAttribute('#refresh-btn', 'title'), 'API から使用量を更新');
    assert.equal(await page.getAttribute('#api-name', 'placeholder'), '任意（例: apiz）');
    assert.equal(await page.evaluate(() => localStorage.getItem('trellick-language')), 'ja');

    await page.evaluate(() => I18N.set('de'));
    assert.equal(await page.evaluate(() => I18N.get()), 'ja');
    assert.equal(await page.evaluate(() => localStorage.getItem('trellick-language')), 'ja');

    await page.reload();
    await page.waitForFunction((text) => document.getElementById('summary').textContent === text, TEXTS.ja.summary);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');

    await page.selectOption('#lang-select', 'zh');
    assert.equal(await page.textContent('#summary'), TEXTS.zh.summary);
  } finally {
    await s.close();
  }
});

test('t: lookup falls back to English, then to the key; placeholders fill per language', async () => {
  const s = await session(registry([]), { storage: { 'trellick-language': 'zh' } });
  try {
    const out = await s.page.evaluate(() => {
      delete I18N.translations.zh['toast.exportFailed'];
      const r = {
        fallback: t('toast.exportFailed'),
        missing: t('no.such.key'),
        count: t('summary.accountMany', { count: 3 }),
      };
      I18N.set('ja');
      r.hours = t('reset.hours', { h: 1, m: 5 });
      I18N.set('en');
      r.enCount = t('summary.accountMany', { count: 3 });
      return r;
    });
    assert.deepEqual(out, {
      fallback: 'Export failed',
      missing: 'no.such.key',
      count: '3 个账户',
      hours: '1 時間 5 分後にリセット',
      enCount: '3 accounts',
    });
  } finally {
    await s.close();
  }
});

test('translation tables: same keys, same order, same placeholders and marks; markup defaults are English', async () => {
  const s = await session(registry([]));
  try {
    const { page, harness } = s;
    const tables = await page.evaluate(() => I18N.translations);
    const en = Object.keys(tables.en);
    assert.equal(en.length, 195);
    assert.deepEqual(await page.evaluate(() => I18N.supported), ['en', 'zh', 'ja']);
    const placeholders = (text) => (text.match(/\{[a-z]+\}/gi) || []).sort();
    const marks = (text) => [...text].filter((ch) => '✕✓●'.includes(ch)).join('');
    for (const lang of ['zh', 'ja']) {
      assert.deepEqual(Object.keys(tables[lang]), en, `${lang} keys and order`);
      for (const key of en) {
        assert.deepEqual(placeholders(tables[lang][key]), placeholders(tables.en[key]), `${lang} ${key}`);
        assert.equal(marks(tables[lang][key]), marks(tables.en[key]), `${lang} ${key} marks`);
        assert.notEqual(tables[lang][key].trim(), '', `${lang} ${key} is empty`);
      }
    }
    // The shared host settings were filled in when the page was packed.
    const served = await (await fetch(harness.url + '/renderer/i18n.js')).text();
    assert.doesNotMatch(served, /@@/);
    assert.match(tables.en['apiForm.hint.claudeResponses'], /Native \S+\.\S+ endpoints are not supported by Codex\./);

    // Every English text in the markup equals its English translation.
    const html = await (await fetch(harness.url + '/renderer/index.html')).text();
    const mismatches = await page.evaluate((source) => {
      const doc = new DOMParser().parseFromString(source, 'text/html');
      const bad = [];
      for (const el of doc.querySelectorAll('[data-i18n]')) {
        const key = el.getAttribute('data-i18n');
        if (el.textContent.trim() !== I18N.translations.en[key]) bad.push([key, el.textContent.trim()]);
      }
      for (const attr of ['title', 'placeholder']) {
        for (const el of doc.querySelectorAll(`[data-i18n-${attr}]`)) {
          const key = el.getAttribute(`data-i18n-${attr}`);
          if (el.getAttribute(attr) !== I18N.translations.en[key]) bad.push([key, el.getAttribute(attr)]);
        }
      }
      return bad;
    }, html);
    assert.deepEqual(mismatches, []);
  } finally {
    await s.close();
  }
});

test('view mode: stored value x toggles', async (t) => {
  const cases = [
    { stored: null, grid: false },
    { stored: 'tiles', grid: false },
    { stored: 'list', grid: false },
    { stored: 'grid', grid: true },
  ];
  const opening = sessionsAhead(cases.map((c) => [FIXTURE, {
    storage: c.stored === null ? null : { 'trellick-view-mode': c.stored },
  }]));
  for (const [i, c] of cases.entries()) {
    await t.test(`stored ${c.stored}`, async () => {
      const s = await opening[i];
      try {
        const { page } = s;
        const read = () => page.evaluate(() => ({
          grid: document.getElementById('account-list').classList.contains('grid-view'),
          list: document.getElementById('view-list-btn').classList.contains('active'),
          gridBtn: document.getElementById('view-grid-btn').classList.contains('active'),
          stored: localStorage.getItem('trellick-view-mode'),
        }));
        assert.deepEqual(await read(), { grid: c.grid, list: !c.grid, gridBtn: c.grid, stored: c.stored });
        await page.click('#view-grid-btn');
        assert.deepEqual(await read(), { grid: true, list: false, gridBtn: true, stored: c.grid ? c.stored : 'grid' });
        await page.click('#view-list-btn');
        assert.deepEqual(await read(), { grid: false, list: true, gridBtn: false, stored: 'list' });
      } finally {
        await s.close();
      }
    });
  }
});
