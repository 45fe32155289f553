// The page benchmark inside the page, the same in Chromium (an init script)
// and in the real window (a start script, see src/shell/test_probe.h). It
// runs before the page's own scripts, watches the page and then drives it
// through one round, handing each figure to `post(mark, fields)`:
//   start        the first cards drawn, the get_registry answer, every card drawn
//   pointer      (only when run with {pointer: true}) {x, y, w, h, rx, ry}: the
//                box of a header button and a spot where nothing hovers, in
//                window pixels; the driver now moves the pointer between them
//                (pointer_probe.cpp), and the page goes on once it saw a hover
//   idle         frames while nothing happens: the floor of the longest frame
//   round-trip   get_registry asked by the bench: the floor of a registry's way
//   switch       Switch clicked on the second card -> the new active card drawn,
//                and the list settled again
//   ready-file-change  {key, percent}: the driver now rewrites registry.json so
//                that this card's first usage bar shows `percent`
//   file-change  that bar drawn, and the list settled again
//   scroll       3 s of scrolling the list, a step each frame
//   done
// What it watches: every animation frame's time from the start (so any
// stretch of time can be asked for its longest frame, the longest gap
// between two frames), the times the page's calls were answered and its
// registry events came (by wrapping the bridge object the page builds), and
// drawn(predicate): the time of the first frame painted with the page in the
// state the predicate checks, found by a mutation observer (so the state is
// seen at once) and the task after the next frame's rendering.
// Times are the page's performance.now() (ms since the page's time origin);
// "epoch" fields are Unix ms. Idle, switch and file change give the stretch
// they cover as {fromEpoch, toEpoch}, so the driver can find the pointer's
// moves in it.
(function () {
  "use strict";
  if (window.__bench) return;
  var frames = [];
  var answers = [];
  var events = [];
  var inflight = 0;

  function tick() {
    frames.push(performance.now());
    requestAnimationFrame(tick);
  }
  requestAnimationFrame(tick);

  // The task after the frame that follows now: by then that frame's
  // rendering, this state included, has been done.
  function afterNextFrame() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () {
        var channel = new MessageChannel();
        channel.port1.onmessage = function () {
          resolve(performance.now());
        };
        channel.port2.postMessage(0);
      });
    });
  }

  function drawn(predicate) {
    return new Promise(function (resolve) {
      var done = false;
      var observer = new MutationObserver(check);
      function check() {
        if (done || !predicate()) return;
        done = true;
        observer.disconnect();
        afterNextFrame().then(resolve);
      }
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      check();
    });
  }

  function longestFrame(from, to) {
    var longest = 0;
    for (var i = 1; i < frames.length; i++) {
      if (frames[i] <= from || frames[i - 1] >= to) continue;
      longest = Math.max(longest, frames[i] - frames[i - 1]);
    }
    return longest;
  }

  function framesBetween(from, to) {
    return frames.filter(function (f) {
      return f > from && f <= to;
    }).length;
  }

  // The bridge object is built by the page's bridge script; each method is
  // wrapped to record when its answer came and how many are outstanding.
  function wrap(api) {
    Object.keys(api).forEach(function (name) {
      var fn = api[name];
      if (typeof fn !== "function") return;
      if (name === "onRegistryChanged") {
        api[name] = function (callback) {
          return fn.call(api, function (payload) {
            events.push(performance.now());
            callback(payload);
          });
        };
        return;
      }
      // Other event subscriptions are no calls to time.
      if (/^on[A-Z]/.test(name)) return;
      api[name] = function () {
        inflight += 1;
        var settle = function () {
          answers.push({ name: name, at: performance.now() });
          // The page's own handlers of the answer run before this drops.
          setTimeout(function () {
            inflight -= 1;
          }, 0);
        };
        var promise = Promise.resolve(fn.apply(api, arguments));
        promise.then(settle, settle);
        return promise;
      };
    });
  }

  var bridge;
  Object.defineProperty(window, "trellick", {
    configurable: true,
    get: function () {
      return bridge;
    },
    set: function (value) {
      if (value && typeof value === "object") wrap(value);
      bridge = value;
    }
  });

  function list() {
    return document.getElementById("account-list");
  }

  // The cards in list order, wherever in the list they stand.
  function cards() {
    var el = list();
    return el ? el.getElementsByClassName("account-card") : [];
  }

  function accountCount() {
    var page = window.trellickPage;
    var registry = page && page.state.registry;
    return registry && Array.isArray(registry.accounts) ? registry.accounts.length : -1;
  }

  // Every card of the registry is in the list and the list is not filling.
  // The list's own mark comes first: counting the cards walks the whole
  // document, which during the filling would cost each frame more than the
  // page's own work.
  function complete() {
    var el = list();
    return !!el && !el.hasAttribute("aria-busy") && accountCount() >= 0 && cards().length === accountCount();
  }

  function keyAt(index) {
    var card = cards()[index];
    return card ? card.getAttribute("data-key") : null;
  }

  function cardOf(key) {
    return list().querySelector('.account-card[data-key="' + CSS.escape(key) + '"]');
  }

  function wait(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  function usageShown(key, percent) {
    return drawn(function () {
      var card = cardOf(key);
      var pct = card && card.querySelector(".usage-pct");
      return !!pct && pct.textContent === percent + "%";
    });
  }

  // Waits until the page has answered everything it asked and shows a
  // complete list; then `ms` of frames with nothing to do.
  function quiet() {
    if (inflight === 0 && complete()) return Promise.resolve(performance.now());
    return wait(50).then(quiet);
  }

  function settle(ms) {
    return quiet().then(function () {
      var from = performance.now();
      return wait(ms).then(function () {
        var to = performance.now();
        return { longestFrame: longestFrame(from, to), frames: framesBetween(from, to), ms: to - from,
                 fromEpoch: performance.timeOrigin + from, toEpoch: performance.timeOrigin + to };
      });
    });
  }

  // A stretch that began at `from` ends once the list has settled and `ms`
  // more have passed: its longest frame and its ends.
  function settledSince(from, ms) {
    return quiet().then(function (at) {
      return wait(ms).then(function () {
        var to = performance.now();
        return { settledMs: at - from, longestFrame: longestFrame(from, to),
                 fromEpoch: performance.timeOrigin + from, toEpoch: performance.timeOrigin + to };
      });
    });
  }

  // The boxes the pointer probe moves between: the grid view's button, which
  // shows a hover, and the list view's, which, pressed, shows none. Neither
  // is disabled while an action runs.
  var hovered = 0;
  document.addEventListener("mouseover", function (e) {
    if (e.target && e.target.closest && e.target.closest("#view-grid-btn")) hovered++;
  }, true);

  function pointerTargets() {
    var target = document.getElementById("view-grid-btn").getBoundingClientRect();
    var rest = document.getElementById("view-list-btn").getBoundingClientRect();
    var ratio = window.devicePixelRatio || 1;
    var px = function (v) {
      return Math.round(v * ratio);
    };
    return {
      x: px(target.left + 2), y: px(target.top + 2), w: px(target.width - 4), h: px(target.height - 4),
      rx: px(rest.left + rest.width / 2), ry: px(rest.top + rest.height / 2)
    };
  }

  function hoverSeen() {
    if (hovered > 0) return Promise.resolve();
    return wait(20).then(hoverSeen);
  }

  function start() {
    return drawn(function () {
      return cards().length > 0;
    }).then(function (first) {
      return drawn(complete).then(function (all) {
        var answer = answers.filter(function (a) {
          return a.name === "getRegistry";
        })[0];
        return {
          firstCards: first, firstCardsEpoch: performance.timeOrigin + first, allCards: all,
          registryAnswer: answer ? answer.at : null, longestFrame: longestFrame(first, all)
        };
      });
    });
  }

  // Clicks Switch on the card at `index`: the new active card drawn first,
  // and the longest frame until the watcher's event (sent 200 ms after the
  // core's write) has been handled and `tail` ms more.
  function switchAt(index, tail) {
    var key = keyAt(index);
    var card = cardOf(key);
    var button = card && card.querySelector(".switch-btn");
    if (!button) return Promise.reject(new Error("no Switch button on card " + index));
    var seen = events.length;
    var clicked = performance.now();
    var shown = drawn(function () {
      var first = cards()[0];
      return !!first && first.getAttribute("data-key") === key && first.classList.contains("active");
    });
    button.click();
    return shown.then(function (at) {
      var untilEvent = function () {
        if (events.length > seen && inflight === 0) return Promise.resolve();
        return wait(20).then(untilEvent);
      };
      return untilEvent().then(function () {
        return settledSince(clicked, tail);
      }).then(function (settled) {
        var answer = answers.filter(function (a) {
          return a.name === "switchAccount" && a.at >= clicked;
        })[0];
        return { drawnMs: at - clicked, answerToDrawn: answer ? at - answer.at : null,
                 answerMs: answer ? answer.at - clicked : null, settledMs: settled.settledMs,
                 longestFrame: settled.longestFrame, fromEpoch: settled.fromEpoch, toEpoch: settled.toEpoch };
      });
    });
  }

  // Scrolls the account area by `step` pixels each frame for `ms`, turning
  // at the ends; the frames drawn and the longest one.
  function scroll(ms, step) {
    var area = document.getElementById("account-area");
    var from = performance.now();
    var direction = 1;
    return new Promise(function (resolve) {
      function move() {
        var now = performance.now();
        if (now - from >= ms) {
          area.scrollTop = 0;
          resolve({ frames: framesBetween(from, now), longestFrame: longestFrame(from, now), ms: now - from });
          return;
        }
        var max = area.scrollHeight - area.clientHeight;
        if (direction > 0 && area.scrollTop >= max) direction = -1;
        else if (direction < 0 && area.scrollTop <= 0) direction = 1;
        area.scrollTop += direction * step;
        requestAnimationFrame(move);
      }
      requestAnimationFrame(move);
    });
  }

  // The floor of anything that brings a registry: get_registry asked by the
  // bench itself (the page never sees the answer), up to the parsed answer.
  function roundTrip() {
    var from = performance.now();
    return Promise.resolve(bridge.getRegistry()).then(function () {
      var at = performance.now();
      return wait(100).then(function () {
        return { ms: at - from, longestFrame: longestFrame(from, performance.now()) };
      });
    });
  }

  function run(post, options) {
    var tail = 300;
    var step = function (mark, work) {
      return work().then(function (fields) {
        post(mark, fields);
      });
    };
    step("start", start)
      .then(function () {
        if (!(options && options.pointer)) return null;
        post("pointer", pointerTargets());
        return hoverSeen();
      })
      .then(function () {
        return step("idle", function () {
          return settle(1000);
        });
      })
      .then(function () {
        return step("round-trip", roundTrip);
      })
      .then(function () {
        return settle(300);
      })
      .then(function () {
        return step("switch", function () {
          return switchAt(1, tail);
        });
      })
      .then(function () {
        return settle(300);
      })
      .then(function () {
        var key = keyAt(2);
        var pct = cardOf(key).querySelector(".usage-pct").textContent;
        var percent = pct === "77.5%" ? 66.5 : 77.5;
        var armed = performance.now();
        var seen = events.length;
        var shown = usageShown(key, percent);
        post("ready-file-change", { key: key, percent: percent });
        return shown.then(function (at) {
          return settledSince(armed, tail).then(function (settled) {
            post("file-change", { drawnEpoch: performance.timeOrigin + at,
                                  eventToDrawn: events.length > seen ? at - events[seen] : null,
                                  settledMs: settled.settledMs, longestFrame: settled.longestFrame,
                                  fromEpoch: settled.fromEpoch, toEpoch: settled.toEpoch });
          });
        });
      })
      .then(function () {
        return settle(300);
      })
      .then(function () {
        return step("scroll", function () {
          return scroll(3000, 80);
        });
      })
      .then(function () {
        post("done", {});
      }, function (err) {
        post("failed", { error: String(err && err.stack || err) });
      });
  }

  window.__bench = { run: run };
})();
