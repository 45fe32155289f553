// The three dialogs on their overlays: confirm, choice and prompt. Each
// answers through a promise. While one is open it owns the keyboard: its key
// handler runs ahead of every other (capture phase on the document), Tab and
// Shift+Tab stay inside it, and when it closes its handlers go and the focus
// returns to the control that opened it. One dialog is open at a time: a
// dialog asked for meanwhile opens once the open one has closed.

// The overlay fades out in 0.16 s; when no transitionend arrives (nothing
// was painted, the view is busy or hidden), the overlay is hidden after this.
var OVERLAY_HIDE_FALLBACK_MS = 220;

var dialogs = {
  open: false,
  waiting: [],
  pendingHides: {}
};

function cancelPendingHide(overlay) {
  var stop = dialogs.pendingHides[overlay.id];
  if (stop) stop();
}

// While a dialog is open the rest of the page is inert: out of reach of the
// keyboard, the pointer and assistive technology.
function setPageInert(overlay, inert) {
  Array.prototype.forEach.call(document.body.children, function (el) {
    if (el.tagName !== "SCRIPT") el.inert = inert && el !== overlay;
  });
}

// WebKit looks up the tooltip under the pointer again only when the pointer
// moves or the content under it scrolls, so a tooltip of the page that was
// showing when a dialog opened by itself (at the end of some work) would
// float over the dialog. A one-pixel scroll of the overlay and back makes it
// look again, and it finds the dialog, which has none. The overlay is one
// pixel taller inside than outside for this (see dialogs.css).
function refreshTooltip(overlay) {
  overlay.scrollTop = 1;
  overlay.scrollTop = 0;
}

function openOverlay(overlay) {
  // A hide still pending from the last close must not hide it again.
  cancelPendingHide(overlay);
  setPageInert(overlay, true);
  overlay.classList.remove("hidden");
  void overlay.offsetWidth; // start the fade-in from the hidden state
  overlay.classList.add("visible");
  refreshTooltip(overlay);
}

function closeOverlay(overlay) {
  cancelPendingHide(overlay);
  // Before the focus goes back to the control that opened the dialog.
  setPageInert(overlay, false);
  overlay.classList.remove("visible");
  var timer = null;
  function stop() {
    overlay.removeEventListener("transitionend", onEnd);
    clearTimeout(timer);
    delete dialogs.pendingHides[overlay.id];
  }
  function finish() {
    stop();
    overlay.classList.add("hidden");
  }
  function onEnd(e) {
    if (e.target === overlay && e.propertyName === "opacity") finish();
  }
  overlay.addEventListener("transitionend", onEnd);
  timer = setTimeout(finish, OVERLAY_HIDE_FALLBACK_MS);
  dialogs.pendingHides[overlay.id] = stop;
}

function focusableIn(root) {
  var all = root.querySelectorAll("button, input, select, textarea, a[href], [tabindex]");
  return Array.prototype.filter.call(all, function (el) {
    return el.tabIndex >= 0 && canFocus(el);
  });
}

function cycleFocus(panel, backwards) {
  var items = focusableIn(panel);
  if (items.length === 0) return;
  var at = items.indexOf(document.activeElement);
  var next = at === -1
    ? (backwards ? items.length - 1 : 0)
    : (at + (backwards ? items.length - 1 : 1)) % items.length;
  items[next].focus();
}

// Opens one dialog. `setup(on, close)` wires its controls, `onKey(e, close)`
// answers its keys (Tab is handled here), `focus()` is the control focused
// on opening. `close(value)` resolves the promise at the moment of closing,
// before the fade-out ends; a press on the backdrop closes with null.
function runDialog(overlay, setup, onKey, focus) {
  return new Promise(function (resolve) {
    function start() {
      dialogs.open = true;
      var panel = overlay.querySelector(".modal");
      var opener = focusMemo();
      var cleanups = [];
      var closed = false;
      function on(target, type, handler, capture) {
        target.addEventListener(type, handler, !!capture);
        cleanups.push(function () {
          target.removeEventListener(type, handler, !!capture);
        });
      }
      function close(value) {
        if (closed) return;
        closed = true;
        cleanups.forEach(function (fn) {
          fn();
        });
        closeOverlay(overlay);
        returnFocus(opener, true);
        dialogs.open = false;
        resolve(value);
        var next = dialogs.waiting.shift();
        if (next) next();
      }
      on(overlay, "mousedown", function (e) {
        if (e.target !== overlay) return;
        // The press must not move the focus to the page body afterwards.
        e.preventDefault();
        close(null);
      });
      on(document, "keydown", function (e) {
        // Keys that compose text in an input method are the input's own.
        if (e.isComposing || e.keyCode === 229) return;
        // A held Enter repeats: it must not answer the dialog that its
        // first press opened.
        if (e.key === "Enter" && e.repeat) {
          suppress(e);
          return;
        }
        if (e.key === "Tab") {
          e.preventDefault();
          e.stopPropagation();
          cycleFocus(panel, e.shiftKey);
          return;
        }
        onKey(e, close);
      }, true);
      // Focus that lands outside the dialog by other means comes back in.
      on(document, "focusin", function (e) {
        if (!panel.contains(e.target)) cycleFocus(panel, false);
      }, true);
      setup(on, close);
      openOverlay(overlay);
      focus();
    }
    if (dialogs.open) dialogs.waiting.push(start);
    else start();
  });
}

function suppress(e) {
  e.preventDefault();
  e.stopPropagation();
}

function showConfirm(opts) {
  var o = opts || {};
  var overlay = $("modal-overlay");
  var cancel = $("modal-cancel");
  return runDialog(overlay, function (on, close) {
    $("modal-title").textContent = text(o.title);
    $("modal-message").textContent = text(o.message);
    $("modal-confirm").textContent = o.confirmLabel || t("confirm.ok");
    cancel.textContent = o.cancelLabel || t("btn.cancel");
    $("modal-confirm").className = "btn " + (o.danger ? "btn-danger" : "btn-primary");
    $("modal-icon").className = "modal-icon " + (o.danger ? "danger" : "warn");
    on($("modal-confirm"), "click", function () {
      close(true);
    });
    on(cancel, "click", function () {
      close(false);
    });
  }, function (e, close) {
    if (e.key === "Enter") {
      // Enter answers for the focused Cancel button rather than confirming;
      // a dangerous action is confirmed only from its own button, so Enter
      // pressed twice never carries it out.
      suppress(e);
      close(o.danger ? document.activeElement === $("modal-confirm") : document.activeElement !== cancel);
    } else if (e.key === "Escape") {
      suppress(e);
      close(false);
    }
  }, function () {
    // A danger dialog starts on the safe answer.
    (o.danger ? cancel : $("modal-confirm")).focus();
  }).then(function (value) {
    return value === true;
  });
}

function setChoiceOption(slot, label, description) {
  $("choice-" + slot + "-title").textContent = text(label);
  var desc = $("choice-" + slot + "-desc");
  desc.textContent = text(description);
  desc.classList.toggle("hidden", text(description) === "");
}

function showChoice(opts) {
  var o = opts || {};
  return runDialog($("choice-overlay"), function (on, close) {
    $("choice-title").textContent = text(o.title);
    $("choice-message").textContent = text(o.message);
    setChoiceOption("primary", o.primaryLabel, o.primaryDescription);
    setChoiceOption("secondary", o.secondaryLabel, o.secondaryDescription);
    setChoiceOption("tertiary", o.tertiaryLabel, o.tertiaryDescription);
    $("choice-tertiary").classList.toggle("hidden", !o.tertiaryLabel);
    $("choice-cancel").textContent = o.cancelLabel || t("btn.cancel");
    ["primary", "secondary", "tertiary"].forEach(function (slot) {
      on($("choice-" + slot), "click", function () {
        close(slot);
      });
    });
    on($("choice-cancel"), "click", function () {
      close(null);
    });
  }, function (e, close) {
    // Enter and Space reach the focused option or Cancel as a press.
    if (e.key === "Escape") {
      suppress(e);
      close(null);
    }
  }, function () {
    $("choice-primary").focus();
  });
}

var PROMPT_ICONS = {
  warn: '<svg class="icon" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">' +
    '<path d="M12 4 2.8 19.5h18.4z"/><path d="M12 10v4.5M12 17.2v.1"/></svg>',
  success: '<svg class="icon" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">' +
    '<circle cx="12" cy="12" r="9"/><path d="m8 12.5 3 3 5-6"/></svg>'
};

function setPromptNote(message) {
  var note = $("prompt-note");
  note.textContent = text(message);
  note.classList.toggle("hidden", text(message) === "");
}

// `onConfirm(text)`, when given, runs as the confirm button or Enter is
// pressed, inside that press (so it may write to the clipboard), and
// answers a promise: nothing closes the dialog with the text; a message
// keeps it open, shows the message under the field and gives the field its
// initial value again, selected, so it can be copied by hand.
function showPrompt(opts) {
  var o = opts || {};
  var input = $("prompt-input");
  var cancel = $("prompt-cancel");
  var icon = hasOwn.call(PROMPT_ICONS, o.icon) ? o.icon : "warn";
  var closed = false;
  var confirming = false;
  function confirm(close) {
    var value = input.value.trim();
    if (typeof o.onConfirm !== "function") {
      close(value);
      return;
    }
    if (confirming) return;
    confirming = true;
    var checked;
    try {
      checked = Promise.resolve(o.onConfirm(value));
    } catch (err) {
      checked = Promise.reject(err);
    }
    checked.then(null, function (err) {
      return rejectionText(err) || "unknown error";
    }).then(function (message) {
      confirming = false;
      // Closed meanwhile (Escape, Cancel, the backdrop): nothing to show.
      if (closed) return;
      if (!message) {
        close(value);
        return;
      }
      setPromptNote(message);
      input.value = text(o.initialValue);
      input.focus();
      input.select();
    });
  }
  var answer = runDialog($("prompt-overlay"), function (on, close) {
    $("prompt-icon").className = "modal-icon " + icon;
    $("prompt-icon").innerHTML = PROMPT_ICONS[icon];
    $("prompt-title").textContent = text(o.title);
    $("prompt-message").textContent = text(o.message);
    $("prompt-label").textContent = text(o.label);
    $("prompt-confirm").textContent = o.confirmLabel || t("confirm.ok");
    cancel.textContent = o.cancelLabel || t("btn.cancel");
    input.placeholder = text(o.placeholder);
    input.value = text(o.initialValue);
    setPromptNote("");
    on($("prompt-confirm"), "click", function () {
      confirm(close);
    });
    on(cancel, "click", function () {
      close(null);
    });
  }, function (e, close) {
    if (e.key === "Enter") {
      suppress(e);
      if (document.activeElement === cancel) close(null);
      else confirm(close);
    } else if (e.key === "Escape") {
      suppress(e);
      close(null);
    }
  }, function () {
    input.focus();
    input.select();
  });
  return answer.then(function (value) {
    closed = true;
    return value;
  });
}
