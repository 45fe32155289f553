// Usage bars, reset texts and usage age under a fixed clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, account, registry, usage, usageWindow } from './support/harness.mjs';

const NOW = 1_800_000_000; // seconds; the page's clock is fixed here
const H = 3600;

// One card per row: its 5-hour window, its reset time and the time its usage
// was stored, with what the card must show.
const ROWS = [
  { pct: -5, reset: NOW + 30, at: NOW - 89, width: '0%', text: '0%', level: '', resetText: 'resets in 1m', ago: 'usage updated just now' },
  { pct: 0, reset: NOW + 29, at: NOW - 90, width: '0%', text: '0%', level: '', resetText: 'resets in 0m', ago: 'usage updated 2m ago' },
  { pct: 37.5, reset: NOW + 59 * 60 + 30, at: NOW - 47 * H, width: '37.5%', text: '37.5%', level: '', resetText: 'resets in 1h 0m', ago: 'usage updated 47h ago' },
  { pct: 69.9, reset: NOW + 47 * H + 59 * 60, at: NOW - 48 * H, width: '69.9%', text: '69.9%', level: '', resetText: 'resets in 47h 59m', ago: 'usage updated 2d ago' },
  { pct: 70, reset: NOW + 48 * H, at: NOW + 600, width: '70%', text: '70%', level: 'warn', resetText: 'resets in 2d', ago: 'usage updated just now' },
  { pct: 89, reset: NOW + 60 * H, at: null, width: '89%', text: '89%', level: 'warn', resetText: 'resets in 3d', ago: null },
  { pct: 90, reset: NOW - 5, at: 0, width: '90%', text: '90%', level: 'crit', resetText: 'resets soon', ago: null },
  { pct: 120, reset: null, at: NOW - 5 * H - 2 * 60, width: '100%', text: '100%', level: 'crit', resetText: '', ago: 'usage updated 5h ago' },
  { pct: 'missing', reset: null, at: NOW - 59 * 60 - 29, width: '0%', text: '0%', level: '', resetText: '', ago: 'usage updated 59m ago' },
  // Values that are not numbers count as absent, never as "NaN".
  { pct: '37', reset: 'soon', at: NOW - 72 * H, width: '0%', text: '0%', level: '', resetText: '', ago: 'usage updated 3d ago' },
  { pct: 40, reset: 0, at: NOW - 119, width: '40%', text: '40%', level: '', resetText: '', ago: 'usage updated 2m ago' },
];

function fixture() {
  return registry(ROWS.map((row, i) => account({
    account_key: `k-${i}`,
    email: `row${i}@example.com`,
    plan: 'plus',
    last_used_at: NOW - i,
    last_usage: usage(row.pct === 'missing' ? null : usageWindow(row.pct, row.reset), null, 'plus'),
    last_usage_at: row.at,
  })));
}

test('usage rows: bar width, percentage, level, reset and age', async () => {
  const s = await session(fixture(), { now: NOW * 1000 });
  try {
    const shown = await s.page.$$eval('.account-card', (cards) => cards.map((card) => {
      const rows = [...card.querySelectorAll('.usage-row')].map((row) => ({
        label: row.querySelector('.usage-label').textContent,
        width: row.querySelector('.usage-fill').style.width,
        fill: row.querySelector('.usage-fill').className,
        text: row.querySelector('.usage-pct').textContent,
        reset: row.querySelector('.usage-reset').textContent,
      }));
      return { rows, ago: card.querySelector('.usage-stale')?.textContent ?? null };
    }));
    assert.equal(shown.length, ROWS.length);
    ROWS.forEach((row, i) => {
      const msg = `row ${i} (${JSON.stringify(row.pct)})`;
      const [five, weekly] = shown[i].rows;
      assert.equal(five.label, '5 hour', msg);
      assert.equal(five.width, row.width, msg);
      assert.equal(five.text, row.text, msg);
      assert.equal(five.fill, row.level ? `usage-fill ${row.level}` : 'usage-fill', msg);
      assert.equal(five.reset, row.resetText, msg);
      // The weekly window is absent in every row: an empty bar, no reset.
      assert.deepEqual(weekly, { label: 'Weekly', width: '0%', fill: 'usage-fill', text: '0%', reset: '' }, msg);
      assert.equal(shown[i].ago, row.ago, msg);
    });
    const all = await s.page.textContent('#account-list');
    assert.doesNotMatch(all, /NaN|undefined|Infinity/);
  } finally {
    await s.close();
  }
});

test('formatters: non-finite and non-numeric inputs count as absent', async () => {
  const s = await session(registry([]), { now: NOW * 1000 });
  try {
    const out = await s.page.evaluate((now) => {
      const p = window.trellickPage;
      const row = (w) => {
        const div = document.createElement('div');
        div.innerHTML = p.usageRow('x', w);
        return [div.querySelector('.usage-fill').style.width, div.querySelector('.usage-pct').textContent,
          div.querySelector('.usage-reset').textContent];
      };
      return {
        rows: [
          row({ used_percent: NaN, resets_at: Infinity }),
          row({ used_percent: Infinity, resets_at: -Infinity }),
          row({ used_percent: '55', resets_at: String(now + 600) }),
          row({ used_percent: null, resets_at: null }),
          row(undefined),
          row({ used_percent: -0, resets_at: now + 600 }),
        ],
        resets: [p.fmtReset(NaN), p.fmtReset('1800000600'), p.fmtReset(undefined), p.fmtReset(null), p.fmtReset(0)],
        ages: [p.fmtAgo(NaN), p.fmtAgo(Infinity), p.fmtAgo('1799999000'), p.fmtAgo({}), p.fmtAgo(0), p.fmtAgo(now - 3600)],
      };
    }, NOW);
    assert.deepEqual(out.rows, [
      ['0%', '0%', ''],
      ['0%', '0%', ''],
      ['0%', '0%', ''],
      ['0%', '0%', ''],
      ['0%', '0%', ''],
      ['0%', '0%', 'resets in 10m'],
    ]);
    assert.deepEqual(out.resets, ['', '', '', '', '']);
    assert.deepEqual(out.ages, ['', '', '', '', '', '1h ago']);
  } finally {
    await s.close();
  }
});
