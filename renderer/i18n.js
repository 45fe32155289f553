// Every text the page shows of its own, in English, Chinese and Japanese.
// Texts from the core (errors, announcements, emails, endpoints) are shown as
// received and never pass through here.
(function () {
  "use strict";

  var SUPPORTED = ["en", "zh", "ja"];
  var STORAGE_KEY = "trellick-language";

  var translations = {
    en: {
      "app.title": "Trellick",

      "btn.addAccount": "Add Account",
      "btn.addAccount.tip": "Sign in via browser and add the account",
      "btn.addApi": "Add API",
      "btn.addApi.tip": "Add an API provider account (custom endpoint + API key)",
      "btn.refresh": "Refresh Usage",
      "btn.refresh.tip": "Refresh usage from API",
      "btn.downloadCodex": "Download Codex",
      "btn.downloadCodex.tip": "Open the Codex download for this computer",
      "btn.import": "Import",
      "btn.import.tip": "Import accounts from a JSON export file or share link",
      "btn.export": "Export",
      "btn.export.tip": "Export all accounts to a file or create an online share link",
      "btn.cancel": "Cancel",
      "btn.close": "Close",
      "btn.switch": "Switch",

      "lang.tip": "Language",

      "view.list.tip": "List view",
      "view.grid.tip": "Grid view",

      "login.waiting": "Waiting for browser sign-in… complete the login in your browser.",
      "login.noBrowser": "The browser could not be opened. Open this address in a browser to sign in:",
      "download.noBrowser": "The browser could not be opened. Open this address in a browser to download Codex:",
      "link.copy": "Copy",
      "link.copy.tip": "Copy the address to the clipboard",
      "toast.linkCopied": "Address copied",
      "toast.linkCopyFailed": "The address could not be copied to the clipboard. It is selected: copy it by hand.",

      "apiForm.title": "Add API provider account",
      "apiForm.editTitle": "Edit API provider account",
      "apiForm.provider": "Provider",
      "apiForm.provider.openai": "OpenAI Compatible",
      "apiForm.provider.byteplusArk": "BytePlus Ark",
      "apiForm.provider.claudeResponses": "Claude via Responses Gateway",
      "apiForm.provider.customResponses": "Custom Responses API",
      "apiForm.hint.openai": "For endpoints that implement the OpenAI Responses API. The default model can be edited.",
      "apiForm.hint.byteplusArk": "Direct BytePlus ModelArk connection using its Responses API endpoint.",
      "apiForm.hint.claudeResponses": "Requires a gateway that translates the Responses API to Claude. Native @@kAnthropicApiHost@@ endpoints are not supported by Codex.",
      "apiForm.hint.customResponses": "For non-OpenAI models exposed through a Responses-compatible endpoint. A model ID is required.",
      "apiForm.endpoint": "Endpoint",
      "apiForm.apiKey": "API key",
      "apiForm.name": "Name",
      "apiForm.model": "Model",
      "apiForm.name.placeholder": "optional, e.g. apiz",
      "apiForm.model.placeholder": "optional, e.g. @@kDefaultProviderModel@@",
      "apiForm.apiKey.editPlaceholder": "Leave blank to keep the saved key",
      "apiForm.editHint": "Provider, endpoint, and name stay unchanged. Enter a new API key only when you want to replace the saved one.",
      "apiForm.test": "Test Endpoint",
      "apiForm.save": "Add & Switch",
      "apiForm.update": "Save Changes",

      "empty.title": "No accounts found",
      "empty.hint": "Choose how you want to get started.",
      "empty.importDesc": "Use this if you already have a JSON backup or share link.",
      "empty.newAccount": "New Account",
      "empty.newAccountDesc": "Use this for first-time setup. A browser sign-in will open.",
      "empty.downloadCodexDesc": "Use this if Codex is not installed on this computer yet.",

      "summary.accountOne": "1 account",
      "summary.accountMany": "{count} accounts",
      "summary.expired": "{count} expired",
      "summary.active": "active: {email}",
      "summary.none": "none",
      "summary.noAccounts": "no accounts",

      "reset.soon": "resets soon",
      "reset.minutes": "resets in {m}m",
      "reset.hours": "resets in {h}h {m}m",
      "reset.days": "resets in {d}d",

      "ago.justNow": "just now",
      "ago.minutes": "{m}m ago",
      "ago.hours": "{h}h ago",
      "ago.days": "{d}d ago",

      "usage.fiveHour": "5 hour",
      "usage.weekly": "Weekly",
      "usage.updated": "usage updated {ago}",
      "usage.none": "No usage data — click Refresh Usage",

      "badge.expired": "✕ Expired",
      "badge.active": "● Active",

      "card.refreshOne.tip": "Refresh usage for this account",
      "card.testApi": "Test",
      "card.testApi.tip": "Test this saved API endpoint",
      "card.editApi.tip": "Edit this API provider's model and key",
      "card.export.tip": "Export this account",
      "card.remove.tip": "Remove account",
      "card.refreshOne.label": "Refresh usage for {email}",
      "card.editApi.label": "Edit {email}",
      "card.export.label": "Export {email}",
      "card.remove.label": "Remove {email}",
      "card.testApi.label": "Test {email}",
      "card.switch.label": "Switch to {email}",
      "card.provider.generic": "API Provider",
      "card.apiProvider.noUsage": "Usage tracking is not available for API provider accounts.",
      "card.sessionExpired": "Session expired — sign in again with Add Account.",

      "confirm.ok": "OK",
      "confirm.removeTitle": "Remove {email}?",
      "confirm.removeMessage": "The stored auth file for this account will be deleted.",
      "confirm.remove": "Remove",
      "confirm.importTitle": "Import accounts?",
      "confirm.importMessage": "Choose a Trellick JSON export, a Sub2API OAuth export, or a trusted share link. Existing accounts will have their stored auth overwritten by the imported one.",
      "confirm.import": "Import from File",
      "confirm.importDesc": "Choose a JSON export file from this device.",
      "confirm.importLink": "Import from Share Link",
      "confirm.importLinkDesc": "Paste a trusted Trellick share link.",
      "confirm.importSub2Api": "Import Sub2API JSON",
      "confirm.importSub2ApiDesc": "Choose a Sub2API OAuth export; this format is supported directly.",
      "confirm.importLinkTitle": "Import from share link",
      "confirm.importLinkMessage": "Paste the share link you received. The app will download the export and merge it locally.",
      "confirm.importLinkLabel": "Share link",
      "confirm.importLinkContinue": "Import",
      "confirm.exportTitle": "Export accounts",
      "confirm.exportTitleOne": "Export {email}",
      "confirm.exportMessage": "Choose how you want to export your stored accounts.",
      "confirm.exportMessageOne": "Choose how you want to export this account.",
      "confirm.exportFile": "Export to File",
      "confirm.exportFileDesc": "Save a JSON backup on this device.",
      "confirm.exportFileDescOne": "Save this account as a JSON backup on this device.",
      "confirm.exportShare": "Create Share Link",
      "confirm.exportShareDesc": "Upload the export as it is (not encrypted) and copy a temporary link. Anyone holding the link can import these accounts until it expires.",
      "confirm.exportShareDescOne": "Upload this account's export as it is (not encrypted) and copy a temporary link. Anyone holding the link can import this account until it expires.",
      "confirm.exportShareWarnTitle": "Create a share link?",
      "confirm.exportShareWarnMessage": "Anyone with the link can import your account credentials until the link expires. Only share it with people you trust.",
      "confirm.exportShareWarnMessageOne": "Anyone with the link can import the credentials for {email} until the link expires. Only share it with people you trust.",
      "confirm.exportShareContinue": "Continue",
      "confirm.exportShareNoteTitle": "Share note",
      "confirm.exportShareNoteMessage": "Optional note shown on the share page. The link expires in 7 days.",
      "confirm.exportShareNoteMessageOne": "Optional note shown on the share page. This single-account link expires in 7 days.",
      "confirm.exportShareNoteLabel": "Note (optional)",
      "confirm.exportShareNotePlaceholder": "e.g. Team backup for Alice",
      "confirm.exportShareCreate": "Create Link",
      "confirm.exportShareDoneTitle": "Share link created",
      "confirm.exportShareDoneMessage": "Exported {count} accounts. Link expires at {expires}.",
      "confirm.exportShareDoneMessageOne": "Exported {email}. Link expires at {expires}.",
      "confirm.exportShareLinkLabel": "Share link",
      "confirm.exportShareCopy": "Copy Link",
      "confirm.exportShareCopyFailed": "The link could not be copied to the clipboard. It is selected above: copy it by hand.",
      "confirm.testFailedTitle": "Endpoint test failed",
      "confirm.testFailedMessage": "{error}\n\nAdd this API provider account anyway?",
      "confirm.addAnyway": "Add Anyway",
      "confirm.testFailedMessageUpdate": "{error}\n\nSave these API provider changes anyway?",
      "confirm.saveAnyway": "Save Anyway",

      "toast.usageRefreshedFor": "Usage refreshed for {email}",
      "toast.switched": "Switched to {email}",
      "toast.switchedExpired": "Switched to {email}, but its sign-in has expired — sign in again with Add Account.",
      "toast.removed": "Removed {email}",
      "toast.removedNewActive": "Removed {email} — {active} is now active",
      "toast.removedNoneActive": "Removed {email} — no account is active now",
      "toast.accountAdded": "Account added",
      "toast.accountUpdated": "Account updated",
      "toast.usageRefreshed": "Usage refreshed",
      "toast.refreshedExpiredOne": "Usage refreshed — 1 account expired",
      "toast.refreshedExpiredMany": "Usage refreshed — {count} accounts expired",
      "toast.refreshedSomeFailed": "Usage refreshed — {count} of {total} accounts failed. {email}: {error}",
      "toast.checkExpiredAndFailed": "{expired} of {total} accounts expired and {count} failed. {email}: {error}",
      "toast.checkFailed": "Account check failed",
      "toast.apiAdded": "API provider account added and activated",
      "toast.apiUpdatedActivated": "API provider account updated and activated",
      "toast.apiUpdated": "API provider model and key updated",
      "toast.providerNotFound": "API provider account not found",
      "toast.editedAccountGone": "{email} was removed, so its edit form was closed",
      "toast.exported": "Exported {count} accounts",
      "toast.exportedFor": "Exported {email}",
      "toast.exportedPartial": "Exported {count} accounts — {missing} skipped (no stored auth)",
      "toast.exportFailed": "Export failed",
      "toast.imported": "Import complete — {added} added, {updated} updated",
      "toast.importedSkipped": "Import complete — {added} added, {updated} updated, {skipped} skipped",
      "toast.importedSkippedDetails": "{summary}: {details}",
      "toast.importSkippedSeparator": "; ",
      "toast.importSkippedItem": "{name} ({reason})",
      "toast.importSkippedEntry": "entry {position}",
      "toast.importSkippedMore": "{count} more",
      "toast.importSkip.unreadable": "not a readable account",
      "toast.importSkip.no_credentials": "no stored credentials",
      "toast.importSkip.identity": "its credentials belong to another account",
      "toast.importSkip.kind": "another kind of account than the local one",
      "toast.importSkip.endpoint": "another endpoint than the local account's",
      "toast.importSkip.api_key": "another API key than the local account's",
      "toast.importSkip.snapshot_name": "its file name belongs to another account",
      "toast.importSkip.auth_write": "auth.json could not be written",
      "toast.importFailed": "Import failed",
      "toast.exportShareFailed": "Share link creation failed",
      "toast.exportShareCreated": "Share link created",
      "toast.exportShareCopied": "Share link copied",
      "toast.openLinkFailed": "Could not open this link",
      "toast.openCodexDownloadFailed": "Could not open Codex download",

      "api.enterFirst": "Enter the endpoint URL and API key first.",
      "api.modelRequired": "Enter the model ID for this provider.",
      "api.testing": "Testing endpoint…",
      "api.testStopped": "Endpoint test stopped. Nothing was saved.",
      "api.testingBeforeAdd": "Testing endpoint before adding…",
      "api.testingBeforeUpdate": "Testing endpoint before saving changes…",
      "api.ok": "✓ Basic Responses check passed (HTTP {status})",
      "api.okAdding": "✓ Basic Responses check passed (HTTP {status}) — adding account…",
      "api.okUpdating": "✓ Basic Responses check passed (HTTP {status}) — saving changes…",
      "api.error.invalidUrl": "Enter a full endpoint URL, for example @@kExampleEndpointUrl@@.",
      "api.error.missingKey": "Enter the API key first.",
      "api.error.nativeAnthropic": "Codex cannot call the native Anthropic Messages API. Use a Claude gateway that exposes the Responses API.",
      "api.error.authentication": "Authentication failed (HTTP {status}). Check the API key.",
      "api.error.responsesNotFound": "The endpoint has no /responses route. Check that it is Responses-compatible.",
      "api.error.invalidPayload": "The endpoint returned HTTP 200, but the body is not a valid Responses API payload."
    },

    zh: {
      "app.title": "Trellick",

      "btn.addAccount": "添加账户",
      "btn.addAccount.tip": "通过浏览器登录并添加账户",
      "btn.addApi": "添加 API",
      "btn.addApi.tip": "添加 API 提供方账户（自定义端点 + API 密钥）",
      "btn.refresh": "刷新用量",
      "btn.refresh.tip": "从 API 刷新用量",
      "btn.downloadCodex": "下载 Codex",
      "btn.downloadCodex.tip": "打开适用于本机的 Codex 下载页面",
      "btn.import": "导入",
      "btn.import.tip": "从 JSON 导出文件或分享链接导入账户",
      "btn.export": "导出",
      "btn.export.tip": "将所有账户导出到文件，或创建在线分享链接",
      "btn.cancel": "取消",
      "btn.close": "关闭",
      "btn.switch": "切换",

      "lang.tip": "语言",

      "view.list.tip": "列表视图",
      "view.grid.tip": "网格视图",

      "login.waiting": "正在等待浏览器登录……请在浏览器中完成登录。",
      "login.noBrowser": "无法打开浏览器。请在浏览器中打开以下地址以完成登录：",
      "download.noBrowser": "无法打开浏览器。请在浏览器中打开以下地址以下载 Codex：",
      "link.copy": "复制",
      "link.copy.tip": "将地址复制到剪贴板",
      "toast.linkCopied": "地址已复制",
      "toast.linkCopyFailed": "无法将地址复制到剪贴板。地址已选中，请手动复制。",

      "apiForm.title": "添加 API 提供方账户",
      "apiForm.editTitle": "编辑 API 提供方账户",
      "apiForm.provider": "提供方",
      "apiForm.provider.openai": "OpenAI 兼容",
      "apiForm.provider.byteplusArk": "BytePlus Ark",
      "apiForm.provider.claudeResponses": "通过 Responses 网关使用 Claude",
      "apiForm.provider.customResponses": "自定义 Responses API",
      "apiForm.hint.openai": "适用于实现了 OpenAI Responses API 的端点。默认模型可以修改。",
      "apiForm.hint.byteplusArk": "通过 BytePlus ModelArk 的 Responses API 端点直接连接。",
      "apiForm.hint.claudeResponses": "需要一个将 Responses API 转换为 Claude 的网关。Codex 不支持 @@kAnthropicApiHost@@ 的原生端点。",
      "apiForm.hint.customResponses": "适用于通过 Responses 兼容端点提供的非 OpenAI 模型。必须填写模型 ID。",
      "apiForm.endpoint": "端点",
      "apiForm.apiKey": "API 密钥",
      "apiForm.name": "名称",
      "apiForm.model": "模型",
      "apiForm.name.placeholder": "可选，例如 apiz",
      "apiForm.model.placeholder": "可选，例如 @@kDefaultProviderModel@@",
      "apiForm.apiKey.editPlaceholder": "留空则保留已保存的密钥",
      "apiForm.editHint": "提供方、端点和名称保持不变。仅在需要替换已保存的密钥时输入新的 API 密钥。",
      "apiForm.test": "测试端点",
      "apiForm.save": "添加并切换",
      "apiForm.update": "保存更改",

      "empty.title": "未找到账户",
      "empty.hint": "请选择开始使用的方式。",
      "empty.importDesc": "如果你已有 JSON 备份或分享链接，请选择此项。",
      "empty.newAccount": "新账户",
      "empty.newAccountDesc": "用于首次设置，将打开浏览器登录。",
      "empty.downloadCodexDesc": "如果本机尚未安装 Codex，请选择此项。",

      "summary.accountOne": "1 个账户",
      "summary.accountMany": "{count} 个账户",
      "summary.expired": "{count} 个已过期",
      "summary.active": "当前账户：{email}",
      "summary.none": "无",
      "summary.noAccounts": "没有账户",

      "reset.soon": "即将重置",
      "reset.minutes": "{m} 分钟后重置",
      "reset.hours": "{h} 小时 {m} 分钟后重置",
      "reset.days": "{d} 天后重置",

      "ago.justNow": "刚刚",
      "ago.minutes": "{m} 分钟前",
      "ago.hours": "{h} 小时前",
      "ago.days": "{d} 天前",

      "usage.fiveHour": "5 小时",
      "usage.weekly": "每周",
      "usage.updated": "用量更新于{ago}",
      "usage.none": "暂无用量数据——点击「刷新用量」",

      "badge.expired": "✕ 已过期",
      "badge.active": "● 当前",

      "card.refreshOne.tip": "刷新此账户的用量",
      "card.testApi": "测试",
      "card.testApi.tip": "测试已保存的 API 端点",
      "card.editApi.tip": "编辑此 API 提供方的模型和密钥",
      "card.export.tip": "导出此账户",
      "card.remove.tip": "移除账户",
      "card.refreshOne.label": "刷新 {email} 的用量",
      "card.editApi.label": "编辑 {email}",
      "card.export.label": "导出 {email}",
      "card.remove.label": "移除 {email}",
      "card.testApi.label": "测试 {email}",
      "card.switch.label": "切换到 {email}",
      "card.provider.generic": "API 提供方",
      "card.apiProvider.noUsage": "API 提供方账户不支持用量跟踪。",
      "card.sessionExpired": "会话已过期——请通过「添加账户」重新登录。",

      "confirm.ok": "确定",
      "confirm.removeTitle": "移除 {email}？",
      "confirm.removeMessage": "此账户已保存的认证文件将被删除。",
      "confirm.remove": "移除",
      "confirm.importTitle": "导入账户？",
      "confirm.importMessage": "请选择 Trellick JSON 导出、Sub2API OAuth 导出或可信的分享链接。已有账户保存的认证信息将被导入的内容覆盖。",
      "confirm.import": "从文件导入",
      "confirm.importDesc": "从本机选择一个 JSON 导出文件。",
      "confirm.importLink": "从分享链接导入",
      "confirm.importLinkDesc": "粘贴可信的 Trellick 分享链接。",
      "confirm.importSub2Api": "导入 Sub2API JSON",
      "confirm.importSub2ApiDesc": "选择 Sub2API OAuth 导出文件；此格式可直接导入。",
      "confirm.importLinkTitle": "从分享链接导入",
      "confirm.importLinkMessage": "粘贴你收到的分享链接。应用将下载导出内容并在本地合并。",
      "confirm.importLinkLabel": "分享链接",
      "confirm.importLinkContinue": "导入",
      "confirm.exportTitle": "导出账户",
      "confirm.exportTitleOne": "导出 {email}",
      "confirm.exportMessage": "请选择导出已保存账户的方式。",
      "confirm.exportMessageOne": "请选择导出此账户的方式。",
      "confirm.exportFile": "导出到文件",
      "confirm.exportFileDesc": "在本机保存 JSON 备份。",
      "confirm.exportFileDescOne": "将此账户保存为本机上的 JSON 备份。",
      "confirm.exportShare": "创建分享链接",
      "confirm.exportShareDesc": "按原样（未加密）上传导出内容并复制临时链接。持有该链接的任何人在其过期前都能导入这些账户。",
      "confirm.exportShareDescOne": "按原样（未加密）上传此账户的导出内容并复制临时链接。持有该链接的任何人在其过期前都能导入此账户。",
      "confirm.exportShareWarnTitle": "创建分享链接？",
      "confirm.exportShareWarnMessage": "在链接过期之前，任何拥有此链接的人都可以导入你的账户凭据。请只分享给你信任的人。",
      "confirm.exportShareWarnMessageOne": "在链接过期之前，任何拥有此链接的人都可以导入 {email} 的凭据。请只分享给你信任的人。",
      "confirm.exportShareContinue": "继续",
      "confirm.exportShareNoteTitle": "分享备注",
      "confirm.exportShareNoteMessage": "可选备注，将显示在分享页面上。链接将在 7 天后过期。",
      "confirm.exportShareNoteMessageOne": "可选备注，将显示在分享页面上。此单账户链接将在 7 天后过期。",
      "confirm.exportShareNoteLabel": "备注（可选）",
      "confirm.exportShareNotePlaceholder": "例如：给小明的团队备份",
      "confirm.exportShareCreate": "创建链接",
      "confirm.exportShareDoneTitle": "分享链接已创建",
      "confirm.exportShareDoneMessage": "已导出 {count} 个账户。链接过期时间：{expires}。",
      "confirm.exportShareDoneMessageOne": "已导出 {email}。链接过期时间：{expires}。",
      "confirm.exportShareLinkLabel": "分享链接",
      "confirm.exportShareCopy": "复制链接",
      "confirm.exportShareCopyFailed": "无法将链接复制到剪贴板。链接已在上方选中，请手动复制。",
      "confirm.testFailedTitle": "端点测试失败",
      "confirm.testFailedMessage": "{error}\n\n仍要添加此 API 提供方账户吗？",
      "confirm.addAnyway": "仍然添加",
      "confirm.testFailedMessageUpdate": "{error}\n\n仍要保存这些 API 提供方更改吗？",
      "confirm.saveAnyway": "仍然保存",

      "toast.usageRefreshedFor": "已刷新 {email} 的用量",
      "toast.switched": "已切换到 {email}",
      "toast.switchedExpired": "已切换到 {email}，但其登录已过期——请通过「添加账户」重新登录。",
      "toast.removed": "已移除 {email}",
      "toast.removedNewActive": "已移除 {email}——当前账户现在是 {active}",
      "toast.removedNoneActive": "已移除 {email}——现在没有当前账户",
      "toast.accountAdded": "账户已添加",
      "toast.accountUpdated": "账户已更新",
      "toast.usageRefreshed": "用量已刷新",
      "toast.refreshedExpiredOne": "用量已刷新——1 个账户已过期",
      "toast.refreshedExpiredMany": "用量已刷新——{count} 个账户已过期",
      "toast.refreshedSomeFailed": "用量已刷新——{total} 个账户中有 {count} 个失败。{email}：{error}",
      "toast.checkExpiredAndFailed": "{total} 个账户中有 {expired} 个已过期，{count} 个失败。{email}：{error}",
      "toast.checkFailed": "账户检查失败",
      "toast.apiAdded": "API 提供方账户已添加并启用",
      "toast.apiUpdatedActivated": "API 提供方账户已更新并启用",
      "toast.apiUpdated": "API 提供方的模型和密钥已更新",
      "toast.providerNotFound": "未找到 API 提供方账户",
      "toast.editedAccountGone": "{email} 已被移除，其编辑表单已关闭",
      "toast.exported": "已导出 {count} 个账户",
      "toast.exportedFor": "已导出 {email}",
      "toast.exportedPartial": "已导出 {count} 个账户——跳过 {missing} 个（没有已保存的认证信息）",
      "toast.exportFailed": "导出失败",
      "toast.imported": "导入完成——新增 {added} 个，更新 {updated} 个",
      "toast.importedSkipped": "导入完成——新增 {added} 个，更新 {updated} 个，跳过 {skipped} 个",
      "toast.importedSkippedDetails": "{summary}：{details}",
      "toast.importSkippedSeparator": "；",
      "toast.importSkippedItem": "{name}（{reason}）",
      "toast.importSkippedEntry": "第 {position} 项",
      "toast.importSkippedMore": "另有 {count} 项",
      "toast.importSkip.unreadable": "不是可读取的账户",
      "toast.importSkip.no_credentials": "没有保存的凭据",
      "toast.importSkip.identity": "凭据属于另一个账户",
      "toast.importSkip.kind": "与本地账户的类型不同",
      "toast.importSkip.endpoint": "与本地账户的端点不同",
      "toast.importSkip.api_key": "与本地账户的 API 密钥不同",
      "toast.importSkip.snapshot_name": "文件名属于另一个账户",
      "toast.importSkip.auth_write": "无法写入 auth.json",
      "toast.importFailed": "导入失败",
      "toast.exportShareFailed": "分享链接创建失败",
      "toast.exportShareCreated": "分享链接已创建",
      "toast.exportShareCopied": "分享链接已复制",
      "toast.openLinkFailed": "无法打开此链接",
      "toast.openCodexDownloadFailed": "无法打开 Codex 下载页面",

      "api.enterFirst": "请先输入端点 URL 和 API 密钥。",
      "api.modelRequired": "请输入此提供方的模型 ID。",
      "api.testing": "正在测试端点……",
      "api.testStopped": "端点测试已停止，未保存任何内容。",
      "api.testingBeforeAdd": "添加前正在测试端点……",
      "api.testingBeforeUpdate": "保存更改前正在测试端点……",
      "api.ok": "✓ Responses 基础检查通过（HTTP {status}）",
      "api.okAdding": "✓ Responses 基础检查通过（HTTP {status}）——正在添加账户……",
      "api.okUpdating": "✓ Responses 基础检查通过（HTTP {status}）——正在保存更改……",
      "api.error.invalidUrl": "请输入完整的端点 URL，例如 @@kExampleEndpointUrl@@。",
      "api.error.missingKey": "请先输入 API 密钥。",
      "api.error.nativeAnthropic": "Codex 无法调用原生 Anthropic Messages API。请使用提供 Responses API 的 Claude 网关。",
      "api.error.authentication": "认证失败（HTTP {status}）。请检查 API 密钥。",
      "api.error.responsesNotFound": "该端点没有 /responses 路由。请确认它兼容 Responses。",
      "api.error.invalidPayload": "该端点返回了 HTTP 200，但响应内容不是有效的 Responses API 数据。"
    },

    ja: {
      "app.title": "Trellick",

      "btn.addAccount": "アカウントを追加",
      "btn.addAccount.tip": "ブラウザでサインインしてアカウントを追加",
      "btn.addApi": "API を追加",
      "btn.addApi.tip": "API プロバイダーのアカウントを追加（カスタムエンドポイント + API キー）",
      "btn.refresh": "使用量を更新",
      "btn.refresh.tip": "API から使用量を更新",
      "btn.downloadCodex": "Codex をダウンロード",
      "btn.downloadCodex.tip": "このコンピューター向けの Codex ダウンロードを開く",
      "btn.import": "インポート",
      "btn.import.tip": "JSON エクスポートファイルまたは共有リンクからアカウントをインポート",
      "btn.export": "エクスポート",
      "btn.export.tip": "すべてのアカウントをファイルにエクスポート、またはオンライン共有リンクを作成",
      "btn.cancel": "キャンセル",
      "btn.close": "閉じる",
      "btn.switch": "切替",

      "lang.tip": "言語",

      "view.list.tip": "リスト表示",
      "view.grid.tip": "グリッド表示",

      "login.waiting": "ブラウザでのサインインを待っています…ブラウザでログインを完了してください。",
      "login.noBrowser": "ブラウザを開けませんでした。サインインするには、ブラウザで次のアドレスを開いてください：",
      "download.noBrowser": "ブラウザを開けませんでした。Codex をダウンロードするには、ブラウザで次のアドレスを開いてください：",
      "link.copy": "コピー",
      "link.copy.tip": "アドレスをクリップボードにコピー",
      "toast.linkCopied": "アドレスをコピーしました",
      "toast.linkCopyFailed": "アドレスをクリップボードにコピーできませんでした。選択されているので、手動でコピーしてください。",

      "apiForm.title": "API プロバイダーのアカウントを追加",
      "apiForm.editTitle": "API プロバイダーのアカウントを編集",
      "apiForm.provider": "プロバイダー",
      "apiForm.provider.openai": "OpenAI 互換",
      "apiForm.provider.byteplusArk": "BytePlus Ark",
      "apiForm.provider.claudeResponses": "Responses ゲートウェイ経由の Claude",
      "apiForm.provider.customResponses": "カスタム Responses API",
      "apiForm.hint.openai": "OpenAI Responses API を実装したエンドポイント向けです。既定のモデルは編集できます。",
      "apiForm.hint.byteplusArk": "BytePlus ModelArk の Responses API エンドポイントに直接接続します。",
      "apiForm.hint.claudeResponses": "Responses API を Claude に変換するゲートウェイが必要です。@@kAnthropicApiHost@@ のネイティブエンドポイントは Codex では使えません。",
      "apiForm.hint.customResponses": "Responses 互換エンドポイントで提供される OpenAI 以外のモデル向けです。モデル ID が必要です。",
      "apiForm.endpoint": "エンドポイント",
      "apiForm.apiKey": "API キー",
      "apiForm.name": "名前",
      "apiForm.model": "モデル",
      "apiForm.name.placeholder": "任意（例: apiz）",
      "apiForm.model.placeholder": "任意（例: @@kDefaultProviderModel@@）",
      "apiForm.apiKey.editPlaceholder": "空欄のままにすると保存済みのキーを使います",
      "apiForm.editHint": "プロバイダー、エンドポイント、名前は変更されません。保存済みのキーを置き換える場合のみ新しい API キーを入力してください。",
      "apiForm.test": "エンドポイントをテスト",
      "apiForm.save": "追加して切替",
      "apiForm.update": "変更を保存",

      "empty.title": "アカウントが見つかりません",
      "empty.hint": "始め方を選んでください。",
      "empty.importDesc": "JSON バックアップまたは共有リンクをお持ちの場合はこちら。",
      "empty.newAccount": "新しいアカウント",
      "empty.newAccountDesc": "初めての設定はこちら。ブラウザでのサインインが開きます。",
      "empty.downloadCodexDesc": "このコンピューターに Codex がまだインストールされていない場合はこちら。",

      "summary.accountOne": "アカウント 1 件",
      "summary.accountMany": "アカウント {count} 件",
      "summary.expired": "期限切れ {count} 件",
      "summary.active": "アクティブ: {email}",
      "summary.none": "なし",
      "summary.noAccounts": "アカウントなし",

      "reset.soon": "まもなくリセット",
      "reset.minutes": "{m} 分後にリセット",
      "reset.hours": "{h} 時間 {m} 分後にリセット",
      "reset.days": "{d} 日後にリセット",

      "ago.justNow": "たった今",
      "ago.minutes": "{m} 分前",
      "ago.hours": "{h} 時間前",
      "ago.days": "{d} 日前",

      "usage.fiveHour": "5 時間",
      "usage.weekly": "週間",
      "usage.updated": "使用量の更新: {ago}",
      "usage.none": "使用量データなし——「使用量を更新」をクリック",

      "badge.expired": "✕ 期限切れ",
      "badge.active": "● アクティブ",

      "card.refreshOne.tip": "このアカウントの使用量を更新",
      "card.testApi": "テスト",
      "card.testApi.tip": "保存済みの API エンドポイントをテスト",
      "card.editApi.tip": "この API プロバイダーのモデルとキーを編集",
      "card.export.tip": "このアカウントをエクスポート",
      "card.remove.tip": "アカウントを削除",
      "card.refreshOne.label": "{email} の使用量を更新",
      "card.editApi.label": "{email} を編集",
      "card.export.label": "{email} をエクスポート",
      "card.remove.label": "{email} を削除",
      "card.testApi.label": "{email} をテスト",
      "card.switch.label": "{email} に切替",
      "card.provider.generic": "API プロバイダー",
      "card.apiProvider.noUsage": "API プロバイダーのアカウントでは使用量を追跡できません。",
      "card.sessionExpired": "セッションの期限が切れました——「アカウントを追加」で再度サインインしてください。",

      "confirm.ok": "OK",
      "confirm.removeTitle": "{email} を削除しますか？",
      "confirm.removeMessage": "このアカウントの保存済み認証ファイルが削除されます。",
      "confirm.remove": "削除",
      "confirm.importTitle": "アカウントをインポートしますか？",
      "confirm.importMessage": "Trellick の JSON エクスポート、Sub2API の OAuth エクスポート、または信頼できる共有リンクを選んでください。既存のアカウントの保存済み認証情報はインポートした内容で上書きされます。",
      "confirm.import": "ファイルからインポート",
      "confirm.importDesc": "このデバイスの JSON エクスポートファイルを選びます。",
      "confirm.importLink": "共有リンクからインポート",
      "confirm.importLinkDesc": "信頼できる Trellick の共有リンクを貼り付けます。",
      "confirm.importSub2Api": "Sub2API JSON をインポート",
      "confirm.importSub2ApiDesc": "Sub2API の OAuth エクスポートを選びます。この形式はそのまま読み込めます。",
      "confirm.importLinkTitle": "共有リンクからインポート",
      "confirm.importLinkMessage": "受け取った共有リンクを貼り付けてください。アプリがエクスポートをダウンロードしてローカルで統合します。",
      "confirm.importLinkLabel": "共有リンク",
      "confirm.importLinkContinue": "インポート",
      "confirm.exportTitle": "アカウントをエクスポート",
      "confirm.exportTitleOne": "{email} をエクスポート",
      "confirm.exportMessage": "保存済みアカウントのエクスポート方法を選んでください。",
      "confirm.exportMessageOne": "このアカウントのエクスポート方法を選んでください。",
      "confirm.exportFile": "ファイルにエクスポート",
      "confirm.exportFileDesc": "このデバイスに JSON バックアップを保存します。",
      "confirm.exportFileDescOne": "このアカウントを JSON バックアップとしてこのデバイスに保存します。",
      "confirm.exportShare": "共有リンクを作成",
      "confirm.exportShareDesc": "エクスポートをそのまま（暗号化せずに）アップロードし、一時リンクをコピーします。リンクを持つ人は誰でも、期限が切れるまでこれらのアカウントをインポートできます。",
      "confirm.exportShareDescOne": "このアカウントのエクスポートをそのまま（暗号化せずに）アップロードし、一時リンクをコピーします。リンクを持つ人は誰でも、期限が切れるまでこのアカウントをインポートできます。",
      "confirm.exportShareWarnTitle": "共有リンクを作成しますか？",
      "confirm.exportShareWarnMessage": "リンクの期限が切れるまで、リンクを知っている人は誰でもあなたのアカウントの認証情報をインポートできます。信頼できる相手とだけ共有してください。",
      "confirm.exportShareWarnMessageOne": "リンクの期限が切れるまで、リンクを知っている人は誰でも {email} の認証情報をインポートできます。信頼できる相手とだけ共有してください。",
      "confirm.exportShareContinue": "続行",
      "confirm.exportShareNoteTitle": "共有メモ",
      "confirm.exportShareNoteMessage": "共有ページに表示される任意のメモです。リンクは 7 日後に期限切れになります。",
      "confirm.exportShareNoteMessageOne": "共有ページに表示される任意のメモです。この単一アカウントのリンクは 7 日後に期限切れになります。",
      "confirm.exportShareNoteLabel": "メモ（任意）",
      "confirm.exportShareNotePlaceholder": "例: 花子さん用のチームバックアップ",
      "confirm.exportShareCreate": "リンクを作成",
      "confirm.exportShareDoneTitle": "共有リンクを作成しました",
      "confirm.exportShareDoneMessage": "アカウント {count} 件をエクスポートしました。リンクの有効期限: {expires}。",
      "confirm.exportShareDoneMessageOne": "{email} をエクスポートしました。リンクの有効期限: {expires}。",
      "confirm.exportShareLinkLabel": "共有リンク",
      "confirm.exportShareCopy": "リンクをコピー",
      "confirm.exportShareCopyFailed": "リンクをクリップボードにコピーできませんでした。上で選択されているので、手動でコピーしてください。",
      "confirm.testFailedTitle": "エンドポイントのテストに失敗しました",
      "confirm.testFailedMessage": "{error}\n\nこの API プロバイダーのアカウントをそれでも追加しますか？",
      "confirm.addAnyway": "それでも追加",
      "confirm.testFailedMessageUpdate": "{error}\n\nこの API プロバイダーの変更をそれでも保存しますか？",
      "confirm.saveAnyway": "それでも保存",

      "toast.usageRefreshedFor": "{email} の使用量を更新しました",
      "toast.switched": "{email} に切り替えました",
      "toast.switchedExpired": "{email} に切り替えましたが、サインインの期限が切れています——「アカウントを追加」で再度サインインしてください。",
      "toast.removed": "{email} を削除しました",
      "toast.removedNewActive": "{email} を削除しました——{active} がアクティブになりました",
      "toast.removedNoneActive": "{email} を削除しました——アクティブなアカウントはありません",
      "toast.accountAdded": "アカウントを追加しました",
      "toast.accountUpdated": "アカウントを更新しました",
      "toast.usageRefreshed": "使用量を更新しました",
      "toast.refreshedExpiredOne": "使用量を更新しました——1 件のアカウントが期限切れです",
      "toast.refreshedExpiredMany": "使用量を更新しました——{count} 件のアカウントが期限切れです",
      "toast.refreshedSomeFailed": "使用量を更新しました——{total} 件中 {count} 件が失敗しました。{email}: {error}",
      "toast.checkExpiredAndFailed": "{total} 件中 {expired} 件のアカウントが期限切れ、{count} 件が失敗しました。{email}: {error}",
      "toast.checkFailed": "アカウントの確認に失敗しました",
      "toast.apiAdded": "API プロバイダーのアカウントを追加して有効にしました",
      "toast.apiUpdatedActivated": "API プロバイダーのアカウントを更新して有効にしました",
      "toast.apiUpdated": "API プロバイダーのモデルとキーを更新しました",
      "toast.providerNotFound": "API プロバイダーのアカウントが見つかりません",
      "toast.editedAccountGone": "{email} が削除されたため、編集フォームを閉じました",
      "toast.exported": "アカウント {count} 件をエクスポートしました",
      "toast.exportedFor": "{email} をエクスポートしました",
      "toast.exportedPartial": "アカウント {count} 件をエクスポートしました——{missing} 件はスキップ（保存済み認証情報なし）",
      "toast.exportFailed": "エクスポートに失敗しました",
      "toast.imported": "インポート完了——追加 {added} 件、更新 {updated} 件",
      "toast.importedSkipped": "インポート完了——追加 {added} 件、更新 {updated} 件、スキップ {skipped} 件",
      "toast.importedSkippedDetails": "{summary}：{details}",
      "toast.importSkippedSeparator": "、",
      "toast.importSkippedItem": "{name}（{reason}）",
      "toast.importSkippedEntry": "{position} 番目の項目",
      "toast.importSkippedMore": "ほか {count} 件",
      "toast.importSkip.unreadable": "読み取れるアカウントではありません",
      "toast.importSkip.no_credentials": "保存された認証情報がありません",
      "toast.importSkip.identity": "認証情報が別のアカウントのものです",
      "toast.importSkip.kind": "ローカルのアカウントと種類が異なります",
      "toast.importSkip.endpoint": "ローカルのアカウントとエンドポイントが異なります",
      "toast.importSkip.api_key": "ローカルのアカウントと API キーが異なります",
      "toast.importSkip.snapshot_name": "ファイル名が別のアカウントのものです",
      "toast.importSkip.auth_write": "auth.json に書き込めませんでした",
      "toast.importFailed": "インポートに失敗しました",
      "toast.exportShareFailed": "共有リンクの作成に失敗しました",
      "toast.exportShareCreated": "共有リンクを作成しました",
      "toast.exportShareCopied": "共有リンクをコピーしました",
      "toast.openLinkFailed": "このリンクを開けませんでした",
      "toast.openCodexDownloadFailed": "Codex のダウンロードを開けませんでした",

      "api.enterFirst": "先にエンドポイント URL と API キーを入力してください。",
      "api.modelRequired": "このプロバイダーのモデル ID を入力してください。",
      "api.testing": "エンドポイントをテストしています…",
      "api.testStopped": "エンドポイントのテストを中止しました。何も保存されていません。",
      "api.testingBeforeAdd": "追加する前にエンドポイントをテストしています…",
      "api.testingBeforeUpdate": "変更を保存する前にエンドポイントをテストしています…",
      "api.ok": "✓ Responses の基本チェックに成功しました（HTTP {status}）",
      "api.okAdding": "✓ Responses の基本チェックに成功しました（HTTP {status}）——アカウントを追加しています…",
      "api.okUpdating": "✓ Responses の基本チェックに成功しました（HTTP {status}）——変更を保存しています…",
      "api.error.invalidUrl": "完全なエンドポイント URL を入力してください（例: @@kExampleEndpointUrl@@）。",
      "api.error.missingKey": "先に API キーを入力してください。",
      "api.error.nativeAnthropic": "Codex はネイティブの Anthropic Messages API を呼び出せません。Responses API を提供する Claude ゲートウェイを使ってください。",
      "api.error.authentication": "認証に失敗しました（HTTP {status}）。API キーを確認してください。",
      "api.error.responsesNotFound": "このエンドポイントには /responses ルートがありません。Responses 互換か確認してください。",
      "api.error.invalidPayload": "エンドポイントは HTTP 200 を返しましたが、本文が有効な Responses API ペイロードではありません。"
    }
  };

  // Storage that throws (disabled, sandboxed, full) counts as holding nothing.
  function readStored() {
    try {
      return window.localStorage.getItem(STORAGE_KEY);
    } catch (e) {
      return null;
    }
  }

  function writeStored(code) {
    try {
      window.localStorage.setItem(STORAGE_KEY, code);
    } catch (e) {
      // The choice then lasts only until the page reloads.
    }
  }

  function isSupported(code) {
    return typeof code === "string" && SUPPORTED.indexOf(code) !== -1;
  }

  function detectLanguage() {
    var stored = readStored();
    if (isSupported(stored)) return stored;
    var locale = "";
    try {
      locale = navigator.language || (navigator.languages && navigator.languages[0]) || "";
    } catch (e) {
      locale = "";
    }
    locale = String(locale || "en").toLowerCase();
    if (locale.indexOf("zh") === 0) return "zh";
    if (locale.indexOf("ja") === 0) return "ja";
    return "en";
  }

  var current = detectLanguage();
  var hasOwn = Object.prototype.hasOwnProperty;

  function lookup(key) {
    var table = translations[current];
    if (table && hasOwn.call(table, key)) return table[key];
    if (hasOwn.call(translations.en, key)) return translations.en[key];
    return String(key);
  }

  function valueText(value) {
    if (value === undefined || value === null) return "";
    return String(value);
  }

  // All placeholders are filled in one pass, so a value that itself looks
  // like a placeholder or a replacement pattern ("{count}", "$&") is shown
  // exactly as it is.
  function t(key, params) {
    var text = lookup(key);
    if (!params || typeof params !== "object") return text;
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, function (whole, name) {
      return hasOwn.call(params, name) ? valueText(params[name]) : whole;
    });
  }

  function apply() {
    document.documentElement.setAttribute("lang", current);
    var i;
    var nodes = document.querySelectorAll("[data-i18n]");
    for (i = 0; i < nodes.length; i++) {
      nodes[i].textContent = t(nodes[i].getAttribute("data-i18n"));
    }
    nodes = document.querySelectorAll("[data-i18n-title]");
    for (i = 0; i < nodes.length; i++) {
      nodes[i].setAttribute("title", t(nodes[i].getAttribute("data-i18n-title")));
    }
    nodes = document.querySelectorAll("[data-i18n-placeholder]");
    for (i = 0; i < nodes.length; i++) {
      nodes[i].setAttribute("placeholder", t(nodes[i].getAttribute("data-i18n-placeholder")));
    }
  }

  function set(code) {
    if (!isSupported(code)) return;
    current = code;
    writeStored(code);
    apply();
  }

  function get() {
    return current;
  }

  window.I18N = {
    supported: SUPPORTED.slice(),
    translations: translations,
    t: t,
    apply: apply,
    set: set,
    get: get
  };
  window.t = t;
})();
