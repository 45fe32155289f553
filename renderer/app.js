// Minimal account list until the full page logic lands.
(function () {
  "use strict";
  var list = document.getElementById("account-list");
  function render(payload) {
    list.textContent = "";
    if (!payload || !payload.ok) {
      list.textContent = payload && payload.error ? payload.error : "";
      return;
    }
    payload.data.accounts.forEach(function (account) {
      var row = document.createElement("div");
      row.className = "account-card";
      row.style.cssText = "padding:10px 12px;margin:8px 0;background:#161b26;border-radius:8px";
      row.textContent = account.email || account.account_name || account.account_key;
      list.appendChild(row);
    });
  }
  window.trellick.getRegistry().then(render);
  window.trellick.onRegistryChanged(render);
})();
