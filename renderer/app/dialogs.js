// The three dialogs on their overlays: confirm, choice and prompt. Each
// answers through a promise, and removes its handlers again when it closes.

function openOverlay(overlay) {
  overlay.classList.remove("hidden");
  void overlay.offsetWidth; // start the fade-in from the hidden state
  overlay.classList.add("visible");
}

function closeOverlay(overlay, fallback) {
  overlay.classList.remove("visible");
  var finished = false;
  var timer = null;
  function finish() {
    if (finished) return;
    finished = true;
    overlay.removeEventListener("transitionend", onEnd);
    if (timer) clearTimeout(timer);
    if (!overlay.classList.contains("visible")) overlay.classList.add("hidden");
  }
  function onEnd(e) {
    if (e.target === overlay) finish();
  }
  overlay.addEventListener("transitionend", onEnd);
  if (fallback) timer = setTimeout(finish, 220);
}

// Wires a dialog's handlers, all removed again on close; the promise
// resolves at the moment of closing.
function runDialog(overlay, setup, fallback) {
  return new Promise(function (resolve) {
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
      closeOverlay(overlay, fallback);
      resolve(value);
    }
    on(overlay, "mousedown", function (e) {
      if (e.target === overlay) close(null);
    });
    setup(on, close);
    openOverlay(overlay);
  });
}

function showConfirm(opts) {
  var o = opts || {};
  var overlay = $("modal-overlay");
  $("modal-title").textContent = text(o.title);
  $("modal-message").textContent = text(o.message);
  $("modal-confirm").textContent = o.confirmLabel || t("confirm.ok");
  $("modal-cancel").textContent = o.cancelLabel || t("btn.cancel");
  $("modal-confirm").className = "btn " + (o.danger ? "btn-danger" : "btn-primary");
  $("modal-icon").className = "modal-icon " + (o.danger ? "danger" : "warn");
  var p = runDialog(overlay, function (on, close) {
    on($("modal-confirm"), "click", function () {
      close(true);
    });
    on($("modal-cancel"), "click", function () {
      close(false);
    });
    on(document, "keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        e.stopPropagation();
        close(true);
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close(false);
      }
    }, true);
  }, true);
  $("modal-confirm").focus();
  return p.then(function (value) {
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
  var overlay = $("choice-overlay");
  $("choice-title").textContent = text(o.title);
  $("choice-message").textContent = text(o.message);
  setChoiceOption("primary", o.primaryLabel, o.primaryDescription);
  setChoiceOption("secondary", o.secondaryLabel, o.secondaryDescription);
  setChoiceOption("tertiary", o.tertiaryLabel, o.tertiaryDescription);
  $("choice-tertiary").classList.toggle("hidden", !o.tertiaryLabel);
  $("choice-cancel").textContent = o.cancelLabel || t("btn.cancel");
  var p = runDialog(overlay, function (on, close) {
    ["primary", "secondary", "tertiary"].forEach(function (slot) {
      on($("choice-" + slot), "click", function () {
        close(slot);
      });
    });
    on($("choice-cancel"), "click", function () {
      close(null);
    });
    on(document, "keydown", function (e) {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close(null);
      }
    }, true);
  }, true);
  $("choice-primary").focus();
  return p;
}

function showPrompt(opts) {
  var o = opts || {};
  var overlay = $("prompt-overlay");
  var input = $("prompt-input");
  $("prompt-title").textContent = text(o.title);
  $("prompt-message").textContent = text(o.message);
  $("prompt-label").textContent = text(o.label);
  $("prompt-confirm").textContent = o.confirmLabel || t("confirm.ok");
  $("prompt-cancel").textContent = o.cancelLabel || t("btn.cancel");
  input.placeholder = text(o.placeholder);
  input.value = text(o.initialValue);
  var p = runDialog(overlay, function (on, close) {
    on($("prompt-confirm"), "click", function () {
      close(input.value.trim());
    });
    on($("prompt-cancel"), "click", function () {
      close(null);
    });
    on(document, "keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        e.stopPropagation();
        close(input.value.trim());
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close(null);
      }
    }, true);
  }, true);
  input.focus();
  input.select();
  return p;
}
