// The buttons of the header, the choice dialogs and the provider form: they
// exist, open what they should and call nothing when dismissed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, account, registry, invoked, toastCount, waitForToast } from './support/harness.mjs';

const FIXTURE = registry([
  account({ account_key: 'k-a', email: 'a@example.com', last_used_at: 2 }),
  account({
    account_key: 'provider::gw.example.com::f00', email: 'gw.example.com', auth_mode: 'provider', alias: 'gw',
    last_used_at: 1,
    provider: { id: 'gw', base_url: 'https://gw.example.com/v1', model: 'deepseek-v3', model_reasoning_effort: null },
  }),
], 'k-a');

// Records every command the page sends, letting each through to the core.
async function spy(page, calls) {
  await page.route('**/invoke/**', (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    calls.push({ name, body: route.request().postData() });
    return route.fallback();
  });
}

test('import and export choices: options in order, dismissed without a call', async () => {
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    const options = () => page.$$eval('#choice-overlay .choice-option:not(.hidden) .choice-option-title', (els) => els.map((e) => e.textContent));
    // The start sequence has settled: its calls are all in.
    const before = (await invoked(page)).length;

    await page.click('#import-btn');
    await page.waitForSelector('#choice-overlay.visible');
    assert.equal(await page.textContent('#choice-title'), 'Import accounts?');
    assert.deepEqual(await options(), ['Import from File', 'Import Sub2API JSON', 'Import from Share Link']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'choice-primary');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#choice-overlay.hidden', { state: 'attached' });

    await page.click('#export-btn');
    await page.waitForSelector('#choice-overlay.visible');
    assert.equal(await page.textContent('#choice-title'), 'Export accounts');
    assert.deepEqual(await options(), ['Export to File', 'Create Share Link']);
    await page.click('#choice-cancel');
    await page.waitForSelector('#choice-overlay.hidden', { state: 'attached' });

    await page.click('.account-card[data-key="k-a"] .export-one-btn');
    await page.waitForSelector('#choice-overlay.visible');
    assert.equal(await page.textContent('#choice-title'), 'Export a@example.com');
    await page.click('#choice-secondary');
    // The share warning comes next; declining it ends the flow.
    await page.waitForSelector('#modal-overlay.visible');
    assert.equal(await page.textContent('#modal-title'), 'Create a share link?');
    await page.click('#modal-cancel');

    // Import from a share link with an empty field does nothing.
    await page.click('#import-btn');
    await page.waitForSelector('#choice-overlay.visible');
    await page.click('#choice-secondary');
    await page.waitForSelector('#prompt-overlay.visible');
    assert.match(await page.getAttribute('#prompt-input', 'placeholder'), /^https:\/\/[^@]+\/share\/\.\.\.$/);
    await page.fill('#prompt-input', '   ');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#prompt-overlay.hidden', { state: 'attached' });

    // A flow calls its command as soon as its dialog answers, long before
    // the overlay is hidden: none was called.
    assert.deepEqual((await invoked(page)).slice(before), []);
  } finally {
    await s.close();
  }
});

test('provider form: presets, validation and edit mode', async () => {
  const calls = [];
  const s = await session(FIXTURE, { beforeLoad: (page) => spy(page, calls) });
  try {
    const { page } = s;
    const form = () => page.evaluate(() => ({
      hidden: document.getElementById('api-form').classList.contains('hidden'),
      editing: document.getElementById('api-form').classList.contains('editing'),
      title: document.getElementById('api-form-title').textContent,
      save: document.getElementById('api-form-save').textContent,
      kind: document.getElementById('api-provider').value,
      endpoint: document.getElementById('api-base-url').value,
      name: document.getElementById('api-name').value,
      model: document.getElementById('api-model').value,
      key: document.getElementById('api-key').value,
      status: document.getElementById('api-test-status').className + ' ' + document.getElementById('api-test-status').textContent,
    }));

    await page.click('#add-api-btn');
    assert.deepEqual(await form(), {
      hidden: false, editing: false, title: 'Add API provider account', save: 'Add & Switch',
      kind: 'openai-compatible', endpoint: '', name: '', model: 'gpt-5.6-sol', key: '', status: 'api-test-status hidden ',
    });
    const before = calls.length;
    await page.click('#api-form-test');
    assert.equal((await form()).status, 'api-test-status error Enter the endpoint URL and API key first.');

    await page.fill('#api-key', 'sk-test');
    await page.selectOption('#api-provider', 'byteplus-ark');
    const ark = await form();
    assert.match(ark.endpoint, /^https:\/\/[a-z0-9.-]+\/api\/v3$/);
    assert.deepEqual([ark.name, ark.model, ark.key], ['byteplus-ark', 'seed-2-0-lite-260228', 'sk-test']);
    assert.equal(await page.evaluate(() => window.trellickPage.providerLabel({ id: 'x', base_url: document.getElementById('api-base-url').value })), 'BytePlus Ark');

    await page.selectOption('#api-provider', 'custom-responses');
    await page.fill('#api-base-url', '  https://gw.example.com/v1/Responses/  ');
    const since = await toastCount(page);
    await page.click('#api-form-save');
    assert.deepEqual(await waitForToast(page, { since }), { text: 'Enter the model ID for this provider.', kind: 'error' });
    assert.equal((await form()).endpoint, 'https://gw.example.com/v1');
    assert.deepEqual(calls.slice(before), [], 'validation failures call nothing');

    // Add API on an open form closes it.
    await page.click('#add-api-btn');
    assert.equal((await form()).hidden, true);

    // Edit mode: identity locked, texts of edit mode kept across a language change.
    await page.click('.account-card[data-key="provider::gw.example.com::f00"] .edit-api-btn');
    const edit = await form();
    assert.deepEqual(edit, {
      hidden: false, editing: true, title: 'Edit API provider account', save: 'Save Changes',
      kind: 'custom-responses', endpoint: 'https://gw.example.com/v1', name: 'gw', model: 'deepseek-v3', key: '',
      status: 'api-test-status hidden ',
    });
    assert.equal(await page.isDisabled('#api-provider'), true);
    assert.equal(await page.getAttribute('#api-base-url', 'readonly'), '');
    await page.selectOption('#lang-select', 'ja');
    const ja = await form();
    assert.deepEqual([ja.title, ja.save], ['API プロバイダーのアカウントを編集', '変更を保存']);

    const normalized = await page.evaluate(() => ['https://a/v1/responses/', ' https://a/v1/responses/responses ',
      'https://a/v1///', '', undefined, 'https://a/RESPONSES'].map(window.trellickPage.normalizeApiBaseUrl));
    assert.deepEqual(normalized, ['https://a/v1', 'https://a/v1/responses', 'https://a/v1', '', '', 'https://a']);
  } finally {
    await s.close();
  }
});

test('download and view buttons reach the core without holding busy', async () => {
  const s = await session(FIXTURE);
  try {
    const { page, harness } = s;
    await page.click('#download-codex-btn');
    const opened = await harness.opened(1);
    assert.equal(opened.length, 1);
    assert.match(opened[0], /^https:\/\//);
    assert.equal(await page.evaluate(() => window.trellickPage.state.busy), false);
  } finally {
    await s.close();
  }
});
