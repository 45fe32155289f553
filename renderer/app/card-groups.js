// The cards stand in groups of a few rows (class "account-group"), in list
// order, and the groups in shelves of sixteen ("account-shelf").
// Groups and shelves are the units the browser skips: one far from view is
// neither styled, laid out nor painted, and a change inside one group lays
// out only that group, its shelf and the shelves. Every card stays in the
// document, in keyboard order and for assistive technology.
//
// Only the cards of the groups the browser renders clip their long texts
// and fade the bars of an expired account. A clipped or faded box gets a
// layer of its own in WebKit, which visits every layer at each relayout and
// scroll step, skipped or not: at thousands of cards that held frames for
// tens of milliseconds. A group tells CSS that it is rendered through a
// custom state (:state(rendered)), which is no part of the markup, so the
// list's markup stays the same wherever it was scrolled. A skipped group
// paints nothing and shows no difference; a group the browser starts to
// render takes the state in the task after that frame, which while
// scrolling is before it comes into view.
//
// While an action runs, the buttons of the groups the browser renders are
// disabled, and those of any group that comes into view meanwhile. A group
// out of view keeps its buttons: restyling the buttons of thousands of cards
// costs the window seconds, and a click there does nothing while busy.

// About this many cards make a group; a group holds whole rows of the grid.
// A group that comes into view is styled, laid out and painted in one
// frame, which smaller groups keep short while scrolling.
var CARD_GROUP_TARGET = 8;
// Groups stand in shelves of this many, and a shelf far from view is skipped
// whole. When a group comes into view or leaves it, the engine lays out its
// siblings again, the cards in them included, skipped or not: in one list of
// a thousand groups that cost each such frame tens of milliseconds, in
// shelves only the groups of one shelf and the shelves. The shelf's size
// before its first frame (cards.css) counts as many groups.
var GROUPS_PER_SHELF = 16;

// A group holds whole rows: in the grid view as many cards as make whole
// rows of its columns, read from the browser's own layout of the grid.
function gridColumns(list) {
  if (!list.classList.contains("grid-view") || cardList.groups.length === 0) return 1;
  var tracks = getComputedStyle(cardList.groups[0]).gridTemplateColumns.split(" ").filter(function (track) {
    return track !== "" && track !== "none";
  }).length;
  return Math.max(1, tracks);
}

function groupSizeFor(columns) {
  return columns * Math.ceil(CARD_GROUP_TARGET / columns);
}

// Groups and shelves carry their states for CSS as custom states. Without
// them a state falls back to a class, which the markup then shows.
var BOX_STATES = typeof customElements === "object" && typeof ElementInternals === "function" &&
  "states" in ElementInternals.prototype;
if (BOX_STATES) {
  ["account-group", "account-shelf"].forEach(function (name) {
    if (customElements.get(name)) return;
    customElements.define(name, class extends HTMLElement {
      constructor() {
        super();
        this.internals = this.attachInternals();
      }
    });
  });
}

function setBoxState(box, name, on) {
  if (!BOX_STATES) box.classList.toggle(name, on);
  else if (on) box.internals.states.add(name);
  else box.internals.states.delete(name);
}

function markRendered(group, on) {
  if (on) cardList.rendered.add(group);
  else cardList.rendered.delete(group);
  setBoxState(group, "rendered", on);
}

// Skipped, a box keeps the size of its last layout (in WebKit whatever its
// intrinsic size says). A group laid out while it still waits for its cards
// (near the view as the list fills) would keep the size of the few cards it
// had and, skipped, never grow: the list would end too soon and jump when
// scrolled there, and empty groups, none tall, would all come into view at
// once. So a new group is "fresh" and at least as tall as typical cards until
// it has held all its cards once.
function groupFilled(g) {
  var group = cardList.groups[g];
  if (!group.fresh) return;
  var size = cardList.groupSize;
  if (group.childElementCount < Math.min(size, cardList.items.length - g * size)) return;
  group.fresh = false;
  setBoxState(group, "fresh", false);
}

// A group is told of its own state even where its shelf is the box that
// comes into view or leaves it.
function onGroupState(e) {
  var shelf = e.target.parentNode;
  if (shelf === null || shelf.parentNode !== $("account-list")) return;
  markRendered(e.target, !e.skipped);
  if (e.skipped) return;
  if (cardList.groups[e.target.at] === e.target) refreshGroup(e.target.at);
  if (state.busy && !cardList.disabled.has(e.target)) {
    setButtonsDisabled(e.target, true);
    cardList.disabled.add(e.target);
  }
}

// A group knows its place among the groups: they are only ever added or
// dropped at the end.
function newGroup(at) {
  var group = document.createElement("account-group");
  group.className = "account-group";
  group.at = at;
  group.addEventListener("contentvisibilityautostatechange", onGroupState);
  // Until the browser says it skips the group, it may be on screen.
  markRendered(group, true);
  group.fresh = true;
  setBoxState(group, "fresh", true);
  return group;
}

// Makes the groups up to the `count`th (never more than the list needs),
// each in its shelf.
function makeGroups(count) {
  var groups = cardList.groups;
  var end = Math.min(count, cardList.groupCount);
  while (groups.length < end) {
    var group = newGroup(groups.length);
    cardList.shelves[Math.floor(groups.length / GROUPS_PER_SHELF)].appendChild(group);
    groups.push(group);
  }
}

// The groups of the leading shelves that are warm, which hold all of theirs.
function warmGroupCount(shelfCount) {
  var s = 0;
  while (s < shelfCount && cardList.shelves[s].warm) s++;
  return s * GROUPS_PER_SHELF;
}

function newShelf() {
  var shelf = document.createElement("account-shelf");
  shelf.className = "account-shelf";
  // The first shelf is always rendered (cards.css).
  shelf.warm = cardList.shelves.length === 0 || typeof requestAnimationFrame !== "function";
  if (!shelf.warm) cardList.cold.push(shelf);
  return shelf;
}

// A group first seen inside a shelf the browser starts to render is drawn
// whatever its place (its place is not known yet): all of a shelf's groups
// at once, with the cards they got meanwhile, cost a frame of a hundred
// milliseconds and more. So each new shelf gets its groups and is rendered
// ("new") for its next frame, a few shelves a frame in list order from the
// frame after the drawing that made them, well ahead of the cards that fill
// them: each of its groups gets its place and its state then. Until then a
// shelf stands empty, far from view, as tall as the groups it will hold.
var SHELVES_WARMED_A_FRAME = 4;

function warmShelves() {
  var list = $("account-list");
  cardList.cold.splice(0, SHELVES_WARMED_A_FRAME).forEach(function (shelf) {
    if (shelf.parentNode !== list) return;
    shelf.warm = true;
    makeGroups((cardList.shelves.indexOf(shelf) + 1) * GROUPS_PER_SHELF);
    setBoxState(shelf, "new", true);
    // The second frame's callbacks run after the first frame was drawn.
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        setBoxState(shelf, "new", false);
      });
    });
  });
  scheduleWarming();
}

function scheduleWarming() {
  if (cardList.cold.length === 0 || cardList.warmingScheduled) return;
  cardList.warmingScheduled = true;
  requestAnimationFrame(function () {
    cardList.warmingScheduled = false;
    warmShelves();
  });
}

// The buttons of the cards on screen follow the busy flag.
function setCardsBusy(value) {
  if (value) {
    cardList.rendered.forEach(function (group) {
      if (cardList.disabled.has(group)) return;
      setButtonsDisabled(group, true);
      cardList.disabled.add(group);
    });
    return;
  }
  cardList.disabled.forEach(function (group) {
    setButtonsDisabled(group, false);
  });
  cardList.disabled.clear();
}

// A card that joins a group while an action runs takes that group's state:
// disabled where the group is, and a disabled card makes its group one to
// enable when the action ends.
function joinedGroup(group, node) {
  if (!state.busy) return;
  if (cardList.disabled.has(group) || cardList.rendered.has(group)) {
    setButtonsDisabled(node, true);
    cardList.disabled.add(group);
  } else if (node.querySelector("button:disabled")) {
    cardList.disabled.add(group);
  }
}
