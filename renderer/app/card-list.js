// The account list keeps one card element per account and changes only what
// changed. A card is drawn from its account and a signature of everything
// else it shows (see render.js), so a changed card is found by comparing
// values, without building markup: a card whose account or signature changed
// is rebuilt, a card whose place changed is moved (as few as the new order
// allows), every other card stays as it is, with its focus and hover.
//
// The cards stand in groups and the groups in shelves (card-groups.js).
//
// A drawing brings the top of the list, the cards around the view and the
// card holding the focus up to date at once. Any other card whose account or
// stamp (what else it shows that compares at once: its statuses, whether it
// is active, the language) is not the one it was drawn with is put in line,
// and the line is checked (and built or rebuilt where needed) in short
// slices between frames, in list order, while the list carries aria-busy.
// So a fresh list of thousands of accounts shows its first cards at once, a
// change that touches every card (the language) costs a frame only for the
// cards on screen, and a switch or a file change costs what it changed: the
// shell hands on an unchanged account as the very object drawn before, and
// the page's work after it never passes over every card.
//
// Time texts change without any change of their account. They are brought
// up to date on the cards near the view at each drawing, and on the others
// when their group comes into view: a text far from view may be older, but
// a minute's turn never rebuilds thousands of cards. A card not yet built is
// missing, never out of place.
//
// Cards are drawn from the page state only. A flow that changes a card's
// elements by hand (a spinning icon, say) calls invalidateCard, so that the
// next drawing rebuilds that card instead of keeping what was done by hand.

// The longest stretch of one background slice, so frames keep coming.
var CARD_SLICE_MS = 8;
// Cards checked, or parsed together, in one go within a slice; a slice
// builds one such batch at the most. The engine's own work for a card added
// to the document, in the frame after the slice, is about three times the
// script's, and the slice's clock does not see it: more cards a slice made
// those frames several times as long as the slice.
var CARD_BATCH = 16;
// The smallest a card can be, so the cards that fit the view are never
// underestimated.
var CARD_MIN_HEIGHT = 80;

var cardList = {
  byKey: new Map(), // account key -> the entry of its card (see cardEntryOf)
  generation: 0,
  items: [], // the entries in list order, as the last drawing wants them
  activeKey: null,
  signature: null, // account -> the signature of its card now
  stamp: null, // account -> the values its card shows besides it, compared one by one
  queue: [], // entries to check in the background, in list order
  groups: [], // the groups made so far, in list order (see placeCards)
  groupCount: 0, // the groups the list needs
  shelves: [],
  cold: [], // new shelves not rendered yet, in list order
  warmingScheduled: false,
  columns: 1,
  groupSize: CARD_GROUP_TARGET,
  rendered: new Set(), // groups the browser renders (or may: not reported skipped)
  disabled: new Set(), // groups whose buttons the running action disabled
  next: 0, // where the background slices carry on in the queue
  drawAll: null, // the next step towards the whole list when only its top was drawn (see drawCards)
  scheduled: false,
  sliceToken: 0,
  template: null
};

// Each account key maps to the entry of its first card; a key the registry
// lists more than once chains the entries of its other cards through `dup`.
function cardEntryOf(node) {
  if (!node || node.nodeType !== 1) return null;
  for (var entry = cardList.byKey.get(node.getAttribute("data-key") || ""); entry; entry = entry.dup) {
    if (entry.node === node) return entry;
  }
  return null;
}

// The card element drawn for an account key, or null.
function cardElement(key) {
  var entry = cardList.byKey.get(text(key));
  return entry && entry.node ? entry.node : null;
}

// The next drawing rebuilds this account's card.
function invalidateCard(key) {
  for (var entry = cardList.byKey.get(text(key)); entry; entry = entry.dup) entry.drawn = null;
}

function wantOf(entry) {
  if (entry.want === null) entry.want = cardList.signature(entry.account);
  return entry.want;
}

function sameStamp(a, b) {
  if (a === null || b === null || a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

// At once, without building a text: whether a card may need drawing. False
// means it was drawn from this very account and stamp.
function mayNeedDrawing(entry) {
  return entry.node === null || entry.drawn === null || entry.drawnAccount !== entry.account ||
    !sameStamp(entry.drawnStamp, cardList.stamp(entry.account));
}

// A card is up to date when it was drawn from an equal account with the same
// signature; accounts are compared as values, so a registry read again
// redraws nothing that did not change. An up-to-date card takes the account
// and stamp it was found equal to, so the next look at it is at once.
function needsDrawing(entry) {
  if (entry.node === null || entry.drawn !== wantOf(entry) || !sameJson(entry.drawnAccount, entry.account)) {
    return true;
  }
  entry.drawnAccount = entry.account;
  entry.drawnStamp = cardList.stamp(entry.account);
  return false;
}

function setButtonsDisabled(root, value) {
  var buttons = root.querySelectorAll("button");
  for (var i = 0; i < buttons.length; i++) buttons[i].disabled = value;
}

// Builds the card elements of `entries` with one parse.
function buildCards(entries) {
  if (entries.length === 0) return;
  if (!cardList.template) cardList.template = document.createElement("template");
  var template = cardList.template;
  template.innerHTML = entries.map(function (entry) {
    return cardHtml(entry.account, cardList.activeKey);
  }).join("");
  var node = template.content.firstElementChild;
  for (var i = 0; i < entries.length; i++) {
    var next = node.nextElementSibling;
    entries[i].node = document.adoptNode(node);
    entries[i].drawn = wantOf(entries[i]);
    entries[i].drawnAccount = entries[i].account;
    entries[i].drawnStamp = cardList.stamp(entries[i].account);
    node = next;
  }
}

// ---------------------------------------------------------------- placing

// The longest increasing run of `values` (-1 marks "not wanted"), as a set
// of the indices it keeps.
function longestIncreasing(values) {
  var tails = [];
  var before = new Array(values.length);
  for (var i = 0; i < values.length; i++) {
    var v = values[i];
    if (v < 0) continue;
    var lo = 0;
    var hi = tails.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (values[tails[mid]] < v) lo = mid + 1;
      else hi = mid;
    }
    before[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  var keep = new Set();
  for (var at = tails.length ? tails[tails.length - 1] : -1; at !== -1; at = before[at]) keep.add(at);
  return keep;
}

// Makes `nodes` the children of `group`, in this order, moving as few as
// the order allows.
function placeInGroup(group, nodes) {
  var children = group.children;
  if (children.length === nodes.length) {
    var same = true;
    for (var i = 0; i < nodes.length && same; i++) same = children[i] === nodes[i];
    if (same) return;
  }
  var wanted = new Map();
  nodes.forEach(function (node, index) {
    wanted.set(node, index);
  });
  var current = Array.prototype.slice.call(children);
  var positions = current.map(function (child) {
    return wanted.has(child) ? wanted.get(child) : -1;
  });
  var keep = longestIncreasing(positions);
  var stays = new Set();
  current.forEach(function (child, index) {
    if (keep.has(index)) stays.add(child);
    else if (positions[index] === -1) group.removeChild(child);
  });
  var anchor = null;
  for (var at = nodes.length - 1; at >= 0; at--) {
    if (!stays.has(nodes[at])) {
      group.insertBefore(nodes[at], anchor);
      joinedGroup(group, nodes[at]);
    }
    anchor = nodes[at];
  }
}

// Puts the built cards into their groups. Every shelf the list needs is made
// at once (a shelf far from view is one empty box of a typical size), but a
// group only once its shelf is warmed (card-groups.js) or a card is built
// for it: a fresh list of thousands of accounts makes the groups of its
// first screen, and the others follow a few shelves a frame.
function placeCards(list) {
  var items = cardList.items;
  var size = cardList.groupSize;
  var count = Math.ceil(items.length / size);
  var shelfCount = Math.ceil(count / GROUPS_PER_SHELF);
  var made = cardList.shelves.length < shelfCount;
  cardList.groupCount = count;
  while (cardList.shelves.length < shelfCount) {
    var shelf = newShelf();
    list.appendChild(shelf);
    cardList.shelves.push(shelf);
  }
  var lastBuilt = items.length - 1;
  while (lastBuilt >= 0 && items[lastBuilt].node === null) lastBuilt--;
  makeGroups(Math.max(warmGroupCount(shelfCount), Math.floor(lastBuilt / size) + 1));
  var placed = Math.min(count, cardList.groups.length);
  for (var g = 0; g < placed; g++) {
    var nodes = [];
    for (var i = g * size; i < Math.min(items.length, (g + 1) * size); i++) {
      if (items[i].node !== null) nodes.push(items[i].node);
    }
    placeInGroup(cardList.groups[g], nodes);
    groupFilled(g);
  }
  cardList.groups.splice(count).forEach(function (extra) {
    extra.parentNode.removeChild(extra);
    cardList.rendered.delete(extra);
    cardList.disabled.delete(extra);
  });
  cardList.shelves.splice(shelfCount).forEach(function (extra) {
    list.removeChild(extra);
  });
  if (made) scheduleWarming();
  // Anything else in the list (markup of an older drawing) goes.
  if (list.children.length !== shelfCount) {
    var shelves = new Set(cardList.shelves);
    Array.prototype.slice.call(list.children).forEach(function (child) {
      if (!shelves.has(child)) list.removeChild(child);
    });
  }
}

// Puts a card just built in the background into its place: every card
// before it stands in the list already.
function insertCard(entry, stale) {
  makeGroups(Math.floor(entry.pos / cardList.groupSize) + 1);
  var group = cardList.groups[Math.floor(entry.pos / cardList.groupSize)];
  if (stale !== null && stale.parentNode === group) {
    group.replaceChild(entry.node, stale);
  } else {
    if (stale !== null && stale.parentNode) stale.parentNode.removeChild(stale);
    var previous = entry.pos % cardList.groupSize === 0 ? null : cardList.items[entry.pos - 1].node;
    group.insertBefore(entry.node, previous ? previous.nextElementSibling : group.firstElementChild);
  }
  joinedGroup(group, entry.node);
  groupFilled(Math.floor(entry.pos / cardList.groupSize));
}

// ---------------------------------------------------------------- drawing

// The most cards the view can show, each as small as a card can be.
function cardsPerView(area) {
  var height = area && area.clientHeight > 0 ? area.clientHeight : window.innerHeight;
  return (Math.ceil(height / CARD_MIN_HEIGHT) + 1) * cardList.columns;
}

// The cards at the top of the list that a drawing brings up to date at once.
function firstScreenCards() {
  return cardsPerView($("account-area")) * 2;
}

// The positions that must be right at once: the top of the list (where the
// active card stands and a fresh list opens) and, in a scrolled list, the
// cards from one view above the view to two views below it.
function cardsInReach(list) {
  var area = $("account-area");
  var perView = cardsPerView(area);
  var reach = { head: perView * 2, from: 0, to: 0 };
  if (!area || area.scrollTop <= 0 || cardList.groups.length === 0) return reach;
  var first = firstGroupInView(area.getBoundingClientRect().top) * cardList.groupSize;
  reach.from = Math.max(0, first - perView);
  reach.to = first + cardList.groupSize + perView * 2;
  return reach;
}

// The first of `boxes[from, to)` whose bottom is below `top`; they stand in
// list order, so their bottoms only grow.
function firstBelow(boxes, from, to, top) {
  var lo = from;
  var hi = to - 1;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (boxes[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The first group whose bottom is below `top`, found in its shelf: the
// groups of a skipped shelf have no layout to ask.
function firstGroupInView(top) {
  var shelf = firstBelow(cardList.shelves, 0, cardList.shelves.length, top);
  var from = shelf * GROUPS_PER_SHELF;
  return firstBelow(cardList.groups, from, Math.min(cardList.groups.length, from + GROUPS_PER_SHELF), top);
}

// Draws `accounts` in this order; `look.signature(account)` sums up a card's
// drawing as it would be now, `look.stamp(account)` lists what it shows
// besides the account and its time texts, as values compared with ===.
// With `drawAll`, `accounts` are only the top of the list: the list stays
// busy and the next slice calls drawAll, a step towards drawing it whole that
// may name the step for the slice after it. So a fresh list of thousands of
// accounts shows its first screen without first sorting and going through
// every account, which costs a frame's time several times over in a page
// that has just parsed them, and no slice after it does both.
function drawCards(list, accounts, activeKey, look, drawAll) {
  var previous = cardList.byKey;
  var byKey = new Map();
  var items = new Array(accounts.length);
  var generation = ++cardList.generation;
  var focused = document.activeElement && document.activeElement.closest
    ? cardEntryOf(document.activeElement.closest(".account-card")) : null;
  var reach = cardsInReach(list);
  for (var i = 0; i < accounts.length; i++) {
    var account = accounts[i];
    var key = text(account.account_key);
    var first = byKey.get(key);
    var entry;
    if (first === undefined) {
      entry = previous.get(key) || null;
      if (entry === null) entry = { node: null, drawn: null, drawnAccount: null, drawnStamp: null };
      entry.olderDup = entry.dup || null;
      entry.dup = null;
      entry.last = entry;
      byKey.set(key, entry);
    } else {
      // Another card of the same key takes the next of the key's old cards.
      entry = first.olderDup;
      first.olderDup = entry ? entry.dup : null;
      if (!entry) entry = { node: null, drawn: null, drawnAccount: null, drawnStamp: null };
      entry.dup = null;
      first.last.dup = entry;
      first.last = entry;
    }
    entry.account = account;
    entry.want = null;
    entry.pos = i;
    entry.generation = generation;
    items[i] = entry;
  }
  var focusAt = focused && focused.generation === generation ? focused.pos : -1;
  cardList.byKey = byKey;
  cardList.items = items;
  cardList.activeKey = activeKey;
  cardList.signature = look.signature;
  cardList.stamp = look.stamp;
  cardList.columns = gridColumns(list);
  cardList.groupSize = groupSizeFor(cardList.columns);

  var end = Math.min(items.length, Math.max(reach.head, reach.to, focusAt + 1));
  var build = [];
  var queue = [];
  for (i = 0; i < items.length; i++) {
    var e = items[i];
    var urgent = i < end && (i < reach.head || (i >= reach.from && i < reach.to) || i === focusAt);
    if (i < end && (e.node === null || (urgent && needsDrawing(e)))) build.push(e);
    else if (!urgent && mayNeedDrawing(e)) queue.push(e);
  }
  buildCards(build);
  placeCards(list);
  regroupCards();
  cardList.queue = queue;
  cardList.next = 0;
  cardList.drawAll = drawAll;
  markFilling(list, queue.length > 0 || drawAll !== null);
}

// The grid's column count changed: the groups take whole rows again.
function regroupCards() {
  var list = $("account-list");
  if (cardList.groups.length === 0) return;
  cardList.columns = gridColumns(list);
  var size = groupSizeFor(cardList.columns);
  if (size === cardList.groupSize) return;
  cardList.groupSize = size;
  placeCards(list);
}

function markFilling(list, pending) {
  if (pending) {
    if (list.getAttribute("aria-busy") !== "true") list.setAttribute("aria-busy", "true");
    scheduleCardSlice();
  } else if (list.hasAttribute("aria-busy")) {
    list.removeAttribute("aria-busy");
  }
}

// One slice per frame, run just after the frame is drawn, so the slices
// never hold a frame back (a stream of tasks can keep some engines from
// drawing at all). A hidden page draws no frames: there a timer runs the
// slice instead.
var CARD_HIDDEN_SLICE_MS = 500;

function scheduleCardSlice() {
  if (cardList.scheduled) return;
  cardList.scheduled = true;
  var token = ++cardList.sliceToken;
  var run = function () {
    if (cardList.sliceToken === token && cardList.scheduled) runCardSlice();
  };
  if (typeof requestAnimationFrame === "function") {
    requestAnimationFrame(function () {
      setTimeout(run, 0);
    });
  }
  setTimeout(run, document.hidden ? 0 : CARD_HIDDEN_SLICE_MS);
}

// Builds or rebuilds the cards of `batch` and puts each into its place.
function rebuildCards(batch) {
  var stale = batch.map(function (entry) {
    return entry.node;
  });
  var holder = document.activeElement;
  var memo = stale.some(function (node) {
    return node !== null && node.contains(holder);
  }) ? focusMemo() : null;
  buildCards(batch);
  batch.forEach(function (entry, n) {
    insertCard(entry, stale[n]);
  });
  if (memo && !state.busy) returnFocus(memo, false);
}

// One background slice: checks the next cards in line and builds or
// rebuilds those that need it, until the slice's time is up.
function runCardSlice() {
  cardList.scheduled = false;
  if (cardList.drawAll !== null) {
    // A step of drawing the whole list, which may name the next one.
    var step = cardList.drawAll;
    cardList.drawAll = null;
    var next = step();
    if (typeof next === "function" && cardList.drawAll === null) cardList.drawAll = next;
    if (!cardList.scheduled) {
      markFilling($("account-list"), cardList.drawAll !== null || cardList.next < cardList.queue.length);
    }
    return;
  }
  var queue = cardList.queue;
  var started = performance.now();
  var i = cardList.next;
  var built = false;
  while (!built && i < queue.length && performance.now() - started < CARD_SLICE_MS) {
    var batch = [];
    for (var checked = 0; i < queue.length && batch.length < CARD_BATCH && checked < CARD_BATCH * 8; i++, checked++) {
      if (needsDrawing(queue[i])) batch.push(queue[i]);
    }
    if (batch.length === 0) continue;
    built = true;
    rebuildCards(batch);
  }
  cardList.next = i;
  markFilling($("account-list"), i < queue.length);
}

// A group the browser starts to render: its cards' time texts are brought
// up to date (the cards still to be built are in line already).
function refreshGroup(at) {
  var size = cardList.groupSize;
  var batch = [];
  for (var i = at * size; i < Math.min(cardList.items.length, (at + 1) * size); i++) {
    var entry = cardList.items[i];
    if (entry.node === null) continue;
    entry.want = null;
    if (needsDrawing(entry)) batch.push(entry);
  }
  if (batch.length > 0) rebuildCards(batch);
}

// The grid's columns follow the window's width: the groups follow them.
function installCardListHandlers() {
  if (typeof ResizeObserver === "function") new ResizeObserver(regroupCards).observe($("account-list"));
}
