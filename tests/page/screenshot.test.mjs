// One picture of the page with four typical accounts. Everything else in the
// page tests compares structure and text; this only proves the page paints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { session, account, registry, usage, usageWindow, readCards, tempDir } from './support/harness.mjs';

const NOW = 1_800_000_000;
const H = 3600;

export function fourAccounts() {
  return registry([
    account({
      account_key: 'user-pro::acct-pro', email: 'maya.okafor@example.com', alias: 'work', plan: 'pro',
      last_used_at: NOW - 60, last_usage_at: NOW - 5 * 60,
      last_usage: usage(usageWindow(37.5, NOW + 2 * H + 14 * 60), usageWindow(72, NOW + 3 * 24 * H), 'pro'),
    }),
    account({
      account_key: 'user-plus::acct-plus', email: 'li.wei@example.com', plan: 'plus',
      last_used_at: NOW - 2 * 24 * H, last_usage_at: NOW - 50 * H,
      last_usage: usage(usageWindow(94, NOW - 60), usageWindow(41, NOW + 4 * 24 * H), 'plus'),
    }),
    account({
      account_key: 'user-team::acct-team', email: 'sam.rivera@example.com', plan: 'team',
      last_used_at: NOW - 3 * 24 * H, last_usage_at: NOW - 30 * 60,
      last_usage: usage(usageWindow(12, NOW + 4 * H), usageWindow(55.5, NOW + 6 * 24 * H), 'team'),
    }),
    account({
      account_key: 'provider::gateway.example.com::5f2c', email: 'gateway.example.com', auth_mode: 'provider',
      alias: 'gateway', account_name: 'sk-…5f2c', last_used_at: NOW - 4 * 24 * H,
      provider: { id: 'gateway', base_url: 'https://gateway.example.com/v1', model: 'gpt-5.6-sol', model_reasoning_effort: 'medium' },
    }),
  ], 'user-pro::acct-pro');
}

test('screenshot: four accounts render on the dark page', async () => {
  const s = await session(fourAccounts(), {
    now: NOW * 1000,
    checkAccounts: {
      ok: true,
      statuses: {
        'user-pro::acct-pro': { ok: true, expired: false, error: null },
        'user-plus::acct-plus': { ok: false, expired: true, error: 'Session expired — sign in again with Add Account. (refresh token rejected)' },
        'user-team::acct-team': { ok: true, expired: false, error: null },
      },
    },
  });
  try {
    const { page } = s;
    await page.waitForSelector('.account-card.expired');
    const cards = await readCards(page);
    assert.deepEqual(cards.map((c) => c.classes), [
      'account-card active', 'account-card expired', 'account-card', 'account-card',
    ]);
    assert.equal(await page.textContent('#summary'), '4 accounts · 1 expired · active: maya.okafor@example.com');
    // Let the bars finish their width transition before the picture.
    await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));

    const png = await page.screenshot();
    const dir = process.env.TRELLICK_PAGE_ARTIFACTS || tempDir('trellick-page-shot-');
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'four-accounts.png');
    writeFileSync(file, png);
    console.log('screenshot written to ' + file);

    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    assert.equal(png.readUInt32BE(16), 1068);
    assert.equal(png.readUInt32BE(20), 722);

    // Decode the picture in the page and look at a few facts of it.
    const facts = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const data = ctx.getImageData(0, 0, img.width, img.height).data;
      const colours = new Set();
      let background = 0;
      let green = 0;
      let red = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
        colours.add((r << 16) | (g << 8) | b);
        if (r === 13 && g === 16 && b === 23) background++;
        if (Math.abs(r - 62) < 6 && Math.abs(g - 207) < 6 && Math.abs(b - 142) < 6) green++;
        if (Math.abs(r - 240) < 6 && Math.abs(g - 97) < 6 && Math.abs(b - 109) < 6) red++;
      }
      const px = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
      return { colours: colours.size, background: background / (data.length / 4), green, red, corner: px(1, 718) };
    }, png.toString('base64'));
    assert.deepEqual(facts.corner, [13, 16, 23], 'page background in the bottom-left corner');
    assert.ok(facts.background > 0.05, `background share ${facts.background}`);
    assert.ok(facts.colours > 200, `only ${facts.colours} colours: nothing drawn`);
    assert.ok(facts.green > 100, 'green usage bars and the active badge are painted');
    assert.ok(facts.red > 100, 'the critical bar and the expired marks are painted');
  } finally {
    await s.close();
  }
});
