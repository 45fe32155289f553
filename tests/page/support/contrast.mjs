// Contrast of what the page shows, measured in the browser from the styles
// in force: every piece of text against what is painted behind it, the icon
// of every button without a text, and the border of every field against the
// background around it. Colours are composited as the browser paints them:
// each ancestor's background over the one behind, translucent colours
// included, and an ancestor's opacity over what lies behind that ancestor; a
// gradient counts with each of its colours. Disabled controls are left out,
// as the contrast rules leave them out.

// Runs in the page. `scope` is a selector of the part to measure (an open
// dialog covers the page behind it).
function measureInPage(scope) {
  const root = document.querySelector(scope);
  if (!root) throw new Error('nothing matches ' + scope);

  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = '1'] = m[1].split(/[\s,/]+/).filter(Boolean);
    return { r: +r, g: +g, b: +b, a: +a };
  };
  // Porter-Duff "over", translucent colours on both sides.
  const over = (top, below) => {
    const a = top.a + below.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const c = (k) => (top[k] * top.a + below[k] * below.a * (1 - top.a)) / a;
    return { r: c('r'), g: c('g'), b: c('b'), a };
  };
  const mix = (c, behind, o) => over({ ...c, a: o }, behind);
  const channel = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const ratio = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');

  // The colours an element's own background may paint: its colour, or each
  // colour of a gradient image over it.
  const transparent = { r: 0, g: 0, b: 0, a: 0 };
  const layers = (el) => {
    const cs = getComputedStyle(el);
    const colour = parse(cs.backgroundColor) || transparent;
    const stops = cs.backgroundImage.includes('gradient(')
      ? (cs.backgroundImage.match(/rgba?\([^)]+\)/g) || []).map(parse) : [];
    return stops.length ? stops.map((stop) => over(stop, colour)) : [colour];
  };

  // Paints the chain of ancestors from the root down to `el` over the
  // canvas; `paintTop(bg)` gives what the element itself shows over its
  // background. Each variant of a gradient is one result.
  const chainOf = (el) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(e);
    return chain;
  };
  const composite = (el, paintTop) => {
    const chain = chainOf(el);
    const walk = (i, behind) => {
      const cs = getComputedStyle(chain[i]);
      const opacity = +cs.opacity;
      return layers(chain[i]).flatMap((layer) => {
        const painted = over(layer, behind);
        const inner = i === chain.length - 1 ? [paintTop(painted)] : walk(i + 1, painted);
        return inner.map(([fg, bg]) => [mix(fg, behind, opacity), mix(bg, behind, opacity)]);
      });
    };
    return walk(0, { r: 255, g: 255, b: 255, a: 1 });
  };

  const shown = (el) => {
    if (el.getClientRects().length === 0) return false;
    const cs = getComputedStyle(el);
    return cs.visibility === 'visible';
  };
  const disabled = (el) => !!el.closest(':disabled') || !!el.closest('[aria-disabled="true"]');
  const describe = (el) => {
    const one = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
      (e.classList.length ? '.' + [...e.classList].join('.') : '');
    let name = one(el);
    if (!el.id && !el.classList.length && el.parentElement) name = one(el.parentElement) + ' > ' + name;
    const card = el.closest('.account-card');
    return card && card !== el ? `${name} in card ${card.dataset.key}` : name;
  };
  const large = (cs) => {
    const size = parseFloat(cs.fontSize);
    return size >= 24 || (size >= 18.66 && +cs.fontWeight >= 700);
  };

  const results = [];
  const record = (el, what, pairs, need) => {
    const worst = pairs.map(([fg, bg]) => ({ fg, bg, ratio: ratio(fg, bg) })).sort((a, b) => a.ratio - b.ratio)[0];
    results.push({ element: describe(el), what, need, ratio: Math.round(worst.ratio * 100) / 100, fg: hex(worst.fg), bg: hex(worst.bg) });
  };

  const all = [root, ...root.querySelectorAll('*')];
  for (const el of all) {
    if (!shown(el) || disabled(el) || el.closest('[inert]')) continue;
    const cs = getComputedStyle(el);
    const colour = parse(cs.color);
    const need = large(cs) ? 3 : 4.5;
    // Text without a letter or a digit (a bullet between items) is decoration.
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && /[\p{L}\p{N}]/u.test(n.textContent));
    if (el.matches('input')) {
      if (el.value !== '') record(el, 'value', composite(el, (bg) => [over(colour, bg), bg]), need);
      if (el.placeholder !== '' && el.value === '') {
        const placeholder = parse(getComputedStyle(el, '::placeholder').color);
        record(el, 'placeholder', composite(el, (bg) => [over(placeholder, bg), bg]), need);
      }
    } else if (el.matches('select') || ownText) {
      record(el, 'text', composite(el, (bg) => [over(colour, bg), bg]), need);
    } else if (el.matches('button') && el.textContent.trim() === '' && el.querySelector('svg')) {
      // An icon drawn in the button's text colour.
      record(el, 'icon', composite(el, (bg) => [over(colour, bg), bg]), 3);
    }
    // A field is told from its surroundings by its border alone.
    if (el.matches('input, select')) {
      const border = parse(cs.borderTopColor);
      const parent = el.parentElement;
      const outside = composite(parent, (bg) => [bg, bg]).map(([bg]) => bg);
      const edges = composite(el, (bg) => [over(border, bg), bg]).map(([edge]) => edge);
      record(el, 'border', edges.flatMap((edge) => outside.map((bg) => [edge, bg])), 3);
    }
  }
  return results;
}

// Measures a part of the page; gives the results that fall short, each
// with its element, what was measured, the ratio and the colours.
export async function contrastShortfalls(page, scope = 'body') {
  const results = await page.evaluate(measureInPage, scope);
  return { measured: results.length, short: results.filter((r) => r.ratio < r.need), results };
}
