// The shell's half of the page bridge, placed by the shell in every page of
// its own origin before the page's scripts run (src/shell/main_window.cpp):
// the global API object window.__SHELL__ with core.invoke and event.listen,
// the event entry the shell calls, and the drag-region marker.
//
// Calls travel as one JSON text {"cmd", "args"}; answers come back as JSON
// text (a large one deflated and fetched, see src/shell/large_answers.h) and
// are parsed here, so no core data is ever spliced into script source. The
// functions are captured once so later changes of the page's globals cannot
// reroute them.
(function () {
  "use strict";
  if (window.__SHELL__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.trellick;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var keys = Object.keys;
  var isArray = Array.isArray;
  var load = window.fetch.bind(window);
  var origin = window.location.origin;

  var Inflate = window.DecompressionStream;
  var Body = window.Response;

  // A large answer or payload comes as "@" and a token: its text waits,
  // deflated, at /answer/<token> of the program's own origin (no JSON text
  // starts with "@"). Values are handed on in the order their texts came,
  // whatever a fetch takes, so the last registry to come is still the last
  // one seen.
  var delivered = Promise.resolve();

  function inflated(token) {
    return load(origin + "/answer/" + token, { cache: "no-store" }).then(function (response) {
      if (!response.ok) throw new Error("the answer was no longer kept");
      return new Body(response.body.pipeThrough(new Inflate("deflate-raw"))).text();
    });
  }

  // The reader worker fetches and inflates, so that the page's thread only
  // parses; without one, the page's thread does it all.
  var reader = null;
  var reading = {};
  var nextRead = 1;

  function readerWorker() {
    if (reader !== null) return reader;
    try {
      reader = new window.Worker(origin + "/answer-reader.js");
    } catch (e) {
      reader = false;
      return reader;
    }
    reader.onmessage = function (e) {
      var entry = reading[e.data.id];
      if (!entry) return;
      delete reading[e.data.id];
      if (typeof e.data.text === "string") entry.resolve(e.data.text);
      else entry.reject(new Error(String(e.data.error)));
    };
    reader.onerror = function (e) {
      // A reader that cannot run leaves every read to the page's thread.
      if (e && e.preventDefault) e.preventDefault();
      var left = reading;
      reading = {};
      reader = false;
      keys(left).forEach(function (id) { left[id].fallback(); });
    };
    return reader;
  }

  function fetched(token) {
    var worker = readerWorker();
    if (!worker) return inflated(token);
    return new Promise(function (resolve, reject) {
      var id = nextRead++;
      reading[id] = {
        resolve: resolve, reject: reject,
        fallback: function () { inflated(token).then(resolve, reject); }
      };
      worker.postMessage({ id: id, token: token });
    });
  }

  // A text that carries a registry comes as "~" and {"base", "path", "seq",
  // "value"} (see core/answers/page_registries.h): with a base, each number
  // in the registry's accounts stands for that account of the registry sent
  // as `base`, so only what changed was written, carried and parsed. Every
  // call names the newest registry held here, and later texts build on it.
  // An account that did not change is the same object in both registries:
  // the page reads registries and never changes them.
  var registries = [];
  var newest = null;
  var named = [];

  function heldRegistry(seq) {
    for (var i = 0; i < registries.length; i++) {
      if (registries[i].seq === seq) return registries[i].accounts;
    }
    return null;
  }

  // The last registries sent, and any the latest calls named: a text made
  // before a call's word arrived may still build on those. Each is a list
  // of the accounts it shares with the others, so keeping a few costs
  // little.
  function hold(seq, accounts) {
    registries.push({ seq: seq, accounts: accounts });
    newest = seq;
    for (var i = 0; registries.length > 6 && i < registries.length;) {
      if (named.indexOf(registries[i].seq) === -1) registries.splice(i, 1);
      else i++;
    }
  }

  function registryValue(delivery) {
    var holder = delivery.path === "registry" ? delivery.value && delivery.value.registry : delivery.value;
    var registry = holder && holder.data;
    if (!registry || !isArray(registry.accounts) || typeof delivery.seq !== "number") {
      throw new Error("a registry arrived in an unknown form");
    }
    var accounts = registry.accounts;
    var base = delivery.base === null ? null : heldRegistry(delivery.base);
    if (delivery.base !== null && base === null) {
      throw new Error("an answer built on a registry this page no longer holds");
    }
    for (var i = 0; i < accounts.length; i++) {
      if (typeof accounts[i] !== "number") continue;
      if (base === null || !(accounts[i] >= 0 && accounts[i] < base.length)) {
        throw new Error("an answer named an account its registry does not have");
      }
      accounts[i] = base[accounts[i]];
    }
    hold(delivery.seq, accounts);
    return delivery.value;
  }

  function decoded(text) {
    if (typeof text === "string" && text.charAt(0) === "~") return registryValue(parse(text.slice(1)));
    return parse(text);
  }

  function valueOf(text) {
    var value = typeof text === "string" && text.charAt(0) === "@" ? fetched(text.slice(1)) : text;
    // Decoded in the order the texts came: a registry's changes need the
    // registry before it.
    var next = delivered.then(function () { return value; }).then(decoded);
    delivered = next.then(function () {}, function () {});
    return next;
  }

  function reason(error) {
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function invoke(cmd, args) {
    var text;
    if (newest !== null && named.indexOf(newest) === -1) {
      named.push(newest);
      if (named.length > 4) named.shift();
    }
    try {
      text = stringify({
        cmd: String(cmd), args: args === undefined || args === null ? {} : args, registry: newest
      });
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return post(text).then(function (reply) {
      return valueOf(reply).catch(function (e) { throw reason(e); });
    }, function (e) { throw reason(e); });
  }

  var listeners = {};
  var nextId = 1;

  function listen(event, callback) {
    var name = String(event);
    var id = nextId++;
    listeners[id] = { event: name, callback: callback };
    return invoke("shell:event.listen", { event: name, handler: id }).then(function () {
      return function unlisten() {
        if (!listeners[id]) return;
        delete listeners[id];
        invoke("shell:event.unlisten", { event: name, handler: id }).catch(function () {});
      };
    }, function (e) {
      delete listeners[id];
      throw e;
    });
  }

  // Every event comes this way ("registry-changed", "login-url"); only a
  // registry's payload may come as its changes or deflated.
  function deliver(event, payloadText) {
    valueOf(payloadText).then(function (payload) { hand(event, payload); }, function () {});
  }

  function hand(event, payload) {
    keys(listeners).forEach(function (id) {
      var entry = listeners[id];
      if (!entry || entry.event !== event) return;
      try {
        entry.callback({ event: event, id: Number(id), payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  var api = {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen })
  };
  Object.defineProperty(window, "__SHELL_EVENT__", { value: deliver });
  Object.defineProperty(window, "__SHELL__", { value: Object.freeze(api), enumerable: true });

  // Drag-region marker: data-drag-region="deep" makes a press anywhere inside
  // a window drag except on clickable elements without a marker of their
  // own; a marker without a value (or "true") makes only that element a
  // handle; "false" blocks dragging.
  var MARKER = "data-drag-region";
  var CLICKABLE = "a,button,input,select,textarea,label,summary,[contenteditable]:not([contenteditable='false'])," +
    "[tabindex]:not([tabindex='-1']),[role='button'],[role='link'],[role='menuitem'],[role='tab']," +
    "[role='checkbox'],[role='radio'],[role='switch'],[role='option']";

  function isDragHandle(target) {
    var start = target && target.nodeType === 1 ? target : target && target.parentElement;
    var passedClickable = false;
    for (var node = start; node && node.nodeType === 1; node = node.parentElement) {
      if (node.hasAttribute(MARKER)) {
        var value = node.getAttribute(MARKER);
        if (value === "deep") return !passedClickable;
        if (value === "" || value === "true") return node === start;
        return false;
      }
      if (node.matches(CLICKABLE)) passedClickable = true;
    }
    return false;
  }

  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !isDragHandle(e.target)) return;
    if (e.detail === 1) {
      e.preventDefault();
      invoke("shell:window.start_dragging").catch(function () {});
    } else if (e.detail === 2) {
      invoke("shell:window.internal_toggle_maximize").catch(function () {});
    }
  });
})();
