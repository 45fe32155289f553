// The announcement bar: fetched in the page's language, a marquee when there
// is more than one, each item with a link opened through the core.

var ICON_MEGAPHONE = '<svg class="icon" width="15" height="15" viewBox="0 0 24 24" aria-hidden="true">' +
  '<path d="M3 10v4a1 1 0 0 0 1 1h3l6 4V5L7 9H4a1 1 0 0 0-1 1z"/>' +
  '<path d="M16.5 8.5a5 5 0 0 1 0 7M19.5 5.5a9 9 0 0 1 0 13"/></svg>';

// Items from outside that are not objects, or whose texts are not texts,
// are dropped rather than allowed to break the bar.
function cleanAnnouncements(list) {
  if (!Array.isArray(list)) return [];
  return list.filter(function (item) {
    if (!isObject(item)) return false;
    var fields = ["title", "body", "url"];
    for (var i = 0; i < fields.length; i++) {
      var v = item[fields[i]];
      if (v !== undefined && v !== null && typeof v !== "string") return false;
    }
    return true;
  });
}

function loadAnnouncements() {
  if (!api || typeof api.getAnnouncements !== "function") return Promise.resolve();
  return call("getAnnouncements", { locale: I18N.get() }).then(function (answer) {
    state.announcements = answer.ok === true ? cleanAnnouncements(answer.announcements) : [];
    renderAnnouncements();
  });
}

function announcementText(item) {
  return [text(item.title), text(item.body)]
    .filter(function (s) {
      return s !== "";
    })
    .join(": ");
}

function announcementItemHtml(item, copy) {
  var url = text(item.url);
  var attrs = ' class="announcement-item' + (url !== "" ? " clickable" : "") + '"';
  if (url !== "") {
    attrs += ' data-url="' + esc(url) + '"';
    if (!copy) attrs += ' role="link" tabindex="0" title="' + esc(url) + '"';
  }
  if (copy) attrs += ' aria-hidden="true"';
  return "<span" + attrs + '><span class="announcement-message">' + esc(announcementText(item)) + "</span></span>";
}

var ANNOUNCEMENT_SEPARATOR = '<span class="announcement-separator" aria-hidden="true">\u2022</span>';

function renderAnnouncements() {
  var bar = $("announcement-bar");
  var visible = state.announcements.filter(function (item) {
    return text(item.body) !== "";
  });
  if (visible.length === 0) {
    bar.classList.add("hidden");
    bar.innerHTML = "";
    return;
  }
  var scrolling = visible.length > 1;
  var group = visible.map(function (item) {
    return announcementItemHtml(item, false);
  }).join(ANNOUNCEMENT_SEPARATOR);
  var html = '<div class="announcement-group">' + group + "</div>";
  if (scrolling) {
    html += '<div class="announcement-group duplicate" aria-hidden="true">' + ANNOUNCEMENT_SEPARATOR +
      visible.map(function (item) {
        return announcementItemHtml(item, true);
      }).join(ANNOUNCEMENT_SEPARATOR) + ANNOUNCEMENT_SEPARATOR + "</div>";
  }
  var length = visible.reduce(function (sum, item) {
    return sum + announcementText(item).length;
  }, 0);
  var duration = Math.min(60, Math.max(18, length / 3));
  bar.innerHTML = '<span class="announcement-icon" aria-hidden="true">' + ICON_MEGAPHONE + "</span>" +
    '<div class="announcement-viewport"><div class="announcement-track' + (scrolling ? " scrolling" : "") +
    '">' + html + "</div></div>";
  bar.querySelector(".announcement-track").style.setProperty("--announcement-duration", duration + "s");
  bar.classList.remove("hidden");
}

function openAnnouncement(url) {
  call("openAnnouncementUrl", url).then(function (answer) {
    if (answer.ok === false) {
      showToast(typeof answer.error === "string" && answer.error !== "" ? answer.error : t("toast.openLinkFailed"), "error");
    }
  });
}

function installAnnouncementHandlers() {
  var bar = $("announcement-bar");
  bar.addEventListener("click", function (e) {
    var item = e.target.closest ? e.target.closest(".announcement-item[data-url]") : null;
    if (item && bar.contains(item)) openAnnouncement(item.getAttribute("data-url"));
  });
  bar.addEventListener("keydown", function (e) {
    if (e.key !== "Enter" && e.key !== " " && e.key !== "Spacebar") return;
    var item = e.target.closest ? e.target.closest(".announcement-item[data-url]") : null;
    if (!item || !bar.contains(item)) return;
    e.preventDefault();
    openAnnouncement(item.getAttribute("data-url"));
  });
}
