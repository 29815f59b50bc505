"use strict";
// The page on the explorer's API. The token came in the URL and lives on as a cookie, so the
// calls here carry nothing but their own arguments.
const $ = id => document.getElementById(id);
const el = (tag, text, cls) => {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
};

const state = {
  controllers: new Map(),  // path -> {name, badge elements}
  path: null,              // the controller shown
  features: [],
  feature: null,
  need: null,              // what a read of the feature shown must carry: {attribute, values}
  watched: new Map(),      // "path\nfeature\nattribute" -> row
  watching: new Set(),     // "path\nfeature" of the features this explorer watches
  polled: new Map(),       // "path\nfeature\nattribute" -> timer
  log: [],
};
const trend = new Trend($("trend"), $("legend"), 5 * 60 * 1000);

async function api(path, body) {
  const options = body === undefined ? {} :
    { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const response = await fetch(path, options);
  const answer = await response.json();
  if (!response.ok) throw answer;
  return answer;
}
const query = params => new URLSearchParams(params).toString();
const refusalText = e => e.name
  ? `${e.name}: ${e.text}${e.hint ? " \u2014 " + e.hint : ""}` : (e.error || String(e));
// Times show local and readable; the full value, ISO 8601 in UTC, is on hover and in the CSV.
// clock comes with the trend.
const dated = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "medium" });
// Changes come many a second: the text of a second is made once.
const shownSecond = { key: "", text: "" };
function localTime(iso) {
  const key = iso.slice(0, 19);
  if (key !== shownSecond.key) {
    const at = new Date(iso), now = new Date();
    const today = at.toDateString() === now.toDateString();
    shownSecond.key = key;
    shownSecond.text = (today ? clock : dated).format(at);
  }
  return shownSecond.text;
}
function showTime(node, iso, prefix = "") {
  node.textContent = prefix + localTime(iso);
  node.title = iso;
}
const nameOf = path => state.controllers.get(path)?.name ?? path.split("\\").slice(-2, -1)[0] ?? path;

// Changes reach the page once a frame, however many arrive: a burst costs one layout, not one
// each. What waits is bounded: the newest value of each cell, and the log rows that are shown.
const kLogRows = 500;
const pending = { cells: new Map(), log: [] };
let frameAsked = false;
function render() {
  if (!frameAsked) { frameAsked = true; requestAnimationFrame(flush); }
}
function flush() {
  frameAsked = false;
  const cells = [...pending.cells];
  pending.cells.clear();
  for (const [cell] of cells) cell.classList.remove("flash");
  if (cells.length) void document.body.offsetWidth;  // one reflow restarts every flash
  for (const [cell, value] of cells) {
    cell.textContent = value;
    cell.classList.add("flash");
  }
  const body = $("log").tBodies[0];
  body.prepend(...pending.log.splice(0).reverse());
  while (body.rows.length > kLogRows) body.lastChild.remove();
}

const shownByFilter = row => {
  const filter = $("log-filter").value.toLowerCase();
  return !filter || row.textContent.toLowerCase().includes(filter);
};
$("log-filter").addEventListener("input", () => {
  for (const row of $("log").tBodies[0].rows) row.hidden = !shownByFilter(row);
});
function logEvent(path, what) {
  const time = new Date().toISOString();
  state.log.push([time, path, what]);
  const row = el("tr"), when = el("td");
  showTime(when, time);
  row.append(when, el("td", nameOf(path)), el("td", what));
  row.hidden = !shownByFilter(row);
  pending.log.push(row);
  if (pending.log.length > kLogRows) pending.log.shift();
  render();
}

function setBadge(path, name) {
  for (const badge of document.querySelectorAll(".badge")) {
    if (badge.dataset.path === path) { badge.textContent = name; badge.className = `badge ${name}`; }
  }
}
function badge(path) {
  const b = el("span", "", "badge");
  b.dataset.path = path;
  const known = state.controllers.get(path)?.state;
  if (known) { b.textContent = known; b.classList.add(known); }
  return b;
}

// Hosts are remembered in this browser.
const hosts = () => JSON.parse(localStorage.getItem("sorvik-hosts") || '["127.0.0.1"]');
async function showHosts() {
  const list = $("controllers");
  list.replaceChildren();
  for (const host of hosts()) {
    list.append(el("li", host, "host"));
    try {
      addControllers(await api("/api/controllers?" + query({ host })));
    } catch (e) {
      list.append(el("li", refusalText(e), "refusal"));
    }
  }
}
function addControllers(controllers) {
  for (const c of controllers) {
    const known = state.controllers.get(c.path) || {};
    state.controllers.set(c.path, { ...known, name: c.name });
    // A discovered controller is shown at the address its path holds, beside the name it announced.
    const where = c.networkAddress ? ` at ${c.networkAddress}, announced as ${c.announced}` : "";
    const item = el("li", `${c.name} (${c.type})${where}`);
    item.dataset.path = c.path;
    item.className = "controller";
    item.append(badge(c.path));
    item.addEventListener("click", () => openController(c.path));
    $("controllers").append(item);
  }
}
$("add-host").addEventListener("submit", event => {
  event.preventDefault();
  const host = $("host").value.trim();
  if (host && !hosts().includes(host)) localStorage.setItem("sorvik-hosts", JSON.stringify([...hosts(), host]));
  $("host").value = "";
  showHosts();
});
$("discover").addEventListener("click", async () => {
  $("discover").disabled = true;
  try {
    $("controllers").append(el("li", "discovered", "host"));
    addControllers(await api("/api/controllers?discover=1"));
  } catch (e) {
    $("controllers").append(el("li", refusalText(e), "refusal"));
  }
  $("discover").disabled = false;
});

async function openController(path) {
  state.path = path;
  for (const li of document.querySelectorAll("#controllers li.controller")) li.classList.toggle("selected", li.dataset.path === path);
  $("controller-title").textContent = `Features of ${nameOf(path)}`;
  $("copy-path").disabled = false;
  try {
    const answer = await api("/api/features?" + query({ path }));
    state.features = answer.features;
    noteState(path, answer.state);
    adoptWatches(path, answer.features);
  } catch (e) {
    state.features = [];
    $("features").replaceChildren(el("li", refusalText(e), "refusal"));
    return;
  }
  showFeatures();
}
// Watches outlive the page: those of a page loaded before are asked again, which sends their
// values, so that the watch list shows them.
function adoptWatches(path, features) {
  for (const f of features.filter(f => f.watched && !state.watching.has(`${path}\n${f.name}`))) {
    state.watching.add(`${path}\n${f.name}`);
    api("/api/watch", { path, feature: f.name }).catch(() => {});
  }
  showWatchButton();
}
function showFeatures() {
  const filter = $("filter").value.toLowerCase();
  $("features").replaceChildren(...state.features
    .filter(f => f.name.toLowerCase().includes(filter) || f.attributes.some(a => a.toLowerCase().includes(filter)))
    .map(f => {
      const item = el("li", f.name);
      item.dataset.feature = f.name;
      item.title = f.attributes.join(", ");
      item.classList.toggle("selected", f.name === state.feature);
      item.addEventListener("click", () => openFeature(f.name));
      return item;
    }));
}
$("filter").addEventListener("input", showFeatures);

async function openFeature(feature) {
  state.feature = feature;
  showFeatures();
  $("feature-title").textContent = `${feature} of ${nameOf(state.path)}`;
  for (const id of ["watch", "reread", "copy-cli", "copy-python"]) $(id).disabled = false;
  showWatchButton();
  showNeed(state.features.find(f => f.name === feature)?.read ?? null);
  await readFeature();
}

// A feature whose read must carry a value (Diagnostic its Language, Security its Password) asks
// for it beside the attributes: a choice prefilled with the browser's language where the
// catalogue lists the values, else a password field, emptied when another feature opens, whose
// value goes with the reads and nowhere else.
const ownLanguage = () => new Intl.DisplayNames(["en"], { type: "language" }).of(navigator.language.split("-")[0]).toUpperCase();
function showNeed(need) {
  state.need = need;
  $("need").hidden = !need;
  if (!need) return;
  $("need-name").textContent = need.attribute;
  $("need-choice").hidden = !need.values.length;
  $("need-text").hidden = !!need.values.length;
  $("need-text").value = "";
  $("need-choice").replaceChildren(...need.values.map(v => el("option", v)));
  if (need.values.includes(ownLanguage())) $("need-choice").value = ownLanguage();
}
const needValue = () => !state.need ? "" : state.need.values.length ? $("need-choice").value : $("need-text").value;
const readQuery = () => {
  const params = { path: state.path, feature: state.feature };
  if (needValue()) params[state.need.attribute] = needValue();
  return query(params);
};
$("need").addEventListener("submit", event => { event.preventDefault(); readFeature(); });
$("need-choice").addEventListener("change", readFeature);

async function readFeature() {
  const path = state.path, feature = state.feature;
  const body = $("attributes").tBodies[0];
  $("read-time").textContent = "";
  if (state.need && !needValue()) {
    body.replaceChildren(el("tr", `${feature} is read with its ${state.need.attribute}: give it above`, "refusal"));
    return;
  }
  try {
    const answer = await api("/api/attributes?" + readQuery());
    showTime($("read-time"), answer.read, "read ");
    body.replaceChildren(...answer.attributes.map(a => attributeRow(path, feature, a)));
    if (!answer.attributes.length) body.append(el("tr", "the answer holds no attribute"));
  } catch (e) {
    body.replaceChildren(el("tr", refusalText(e), "refusal"));
  }
}

// The pane of a watched feature follows its changes, but for a field the user is editing.
function followPane(event) {
  const body = $("attributes").tBodies[0];
  for (const a of event.attributes) {
    const input = body.querySelector(`tr[data-attribute="${CSS.escape(a.name)}"] input`);
    if (!input || input.dataset.original === a.value) continue;
    if (input === document.activeElement && input.value !== input.dataset.original) continue;
    input.value = input.dataset.original = input.title = a.value;
    input.classList.remove("flash");
    void input.offsetWidth;
    input.classList.add("flash");
  }
  showTime($("read-time"), event.time, "changed ");
}
function attributeRow(path, feature, attribute) {
  const row = el("tr");
  row.dataset.attribute = attribute.name;
  const input = el("input");
  input.value = input.title = attribute.value;
  input.dataset.original = attribute.value;
  const refusal = el("span", "", "refusal");
  input.addEventListener("keydown", async event => {
    if (event.key === "Escape") input.value = input.dataset.original;
    if (event.key !== "Enter") return;
    refusal.textContent = "";
    try {
      await api("/api/set", { path, feature, attributes: { [attribute.name]: input.value } });
      logEvent(path, `set ${feature} ${attribute.name}=${input.value}`);
      await readFeature();
    } catch (e) {
      refusal.textContent = refusalText(e);
      logEvent(path, `refused ${feature} ${attribute.name}=${input.value}: ${refusalText(e)}`);
    }
  });
  const plot = el("button", "Trend");
  plot.disabled = isNaN(parseFloat(attribute.value));
  plot.addEventListener("click", () => togglePoll(path, feature, attribute.name, plot));
  const cell = el("td");
  cell.append(input, " ", refusal);
  const actions = el("td");
  actions.append(plot);
  row.append(el("td", attribute.name), cell, actions);
  return row;
}
$("reread").addEventListener("click", readFeature);

// Attributes that cannot be watched are read every period.
function togglePoll(path, feature, attribute, button) {
  const key = `${path}\n${feature}\n${attribute}`;
  if (state.polled.has(key)) {
    clearInterval(state.polled.get(key));
    state.polled.delete(key);
    button.textContent = "Trend";
    return;
  }
  button.textContent = "Stop trend";
  const asked = readQuery();
  const read = async () => {
    try {
      const answer = await api("/api/attributes?" + asked);
      const a = answer.attributes.find(x => x.name === attribute);
      if (a && !isNaN(parseFloat(a.value))) trend.add(`${nameOf(path)} ${feature}.${attribute}`, Date.now(), parseFloat(a.value));
    } catch (e) { /* a lost controller shows on its badge */ }
  };
  read();
  state.polled.set(key, setInterval(read, Math.max(1, +$("period").value) * 1000));
}

const watchingShown = () => state.watching.has(`${state.path}\n${state.feature}`);
function showWatchButton() {
  $("watch").textContent = watchingShown() ? "Unwatch" : "Watch";
  $("watch").classList.toggle("on", watchingShown());
}
$("watch").addEventListener("click", async () => {
  const path = state.path, feature = state.feature;
  if (watchingShown()) return unwatch(path, feature);
  try {
    await api("/api/watch", { path, feature });
    state.watching.add(`${path}\n${feature}`);
    showWatchButton();
    logEvent(path, `watch ${feature}`);
  } catch (e) {
    logEvent(path, `watch ${feature} refused: ${refusalText(e)}`);
  }
});
async function unwatch(path, feature) {
  await api("/api/unwatch", { path, feature });
  state.watching.delete(`${path}\n${feature}`);
  showWatchButton();
  for (const [key, row] of state.watched) {
    if (key.startsWith(`${path}\n${feature}\n`)) { row.remove(); state.watched.delete(key); }
  }
  logEvent(path, `unwatch ${feature}`);
}

function onChange(event) {
  const time = event.time;
  for (const a of event.attributes) {
    const key = `${event.path}\n${event.feature}\n${a.name}`;
    let row = state.watched.get(key);
    if (!row) {
      row = el("tr");
      row.dataset.key = key;
      const remove = el("button", "Unwatch");
      remove.addEventListener("click", () => unwatch(event.path, event.feature));
      const controller = el("td", nameOf(event.path));
      controller.append(badge(event.path));
      const actions = el("td");
      actions.append(remove);
      row.append(controller, el("td", event.feature), el("td", a.name), el("td", "", "value"), el("td"), actions);
      state.watched.set(key, row);
      $("watches").tBodies[0].append(row);
    }
    const cell = row.cells[3];
    if ((pending.cells.get(cell) ?? cell.textContent) !== a.value) {
      pending.cells.set(cell, a.value);
      render();
    }
    showTime(row.cells[4], time);
    if (!isNaN(parseFloat(a.value)) && isFinite(a.value)) trend.add(`${nameOf(event.path)} ${event.feature}.${a.name}`, Date.parse(time), parseFloat(a.value));
  }
  if (event.path === state.path && event.feature === state.feature) followPane(event);
  logEvent(event.path, `${event.feature}: ${event.attributes.map(a => `${a.name}=${a.value}`).join(", ")}`);
}
// A session reports a loss and its first attempt to reconnect together: the badge holds "lost"
// for a moment before "reconnecting", so that the user sees the controller went away. Any other
// state shows at once.
const kLostShownMs = 1000;
const lostHolds = new Map();  // path -> {until, timer}
function noteState(path, name) {
  const hold = lostHolds.get(path);
  if (name === "reconnecting" && hold && Date.now() < hold.until) {
    clearTimeout(hold.timer);
    hold.timer = setTimeout(() => noteState(path, name), hold.until - Date.now());
    return;
  }
  if (hold) clearTimeout(hold.timer);
  lostHolds.delete(path);
  if (name === "lost") lostHolds.set(path, { until: Date.now() + kLostShownMs });
  showState(path, name);
}
function showState(path, name) {
  const known = state.controllers.get(path) || {};
  state.controllers.set(path, { ...known, state: name });
  setBadge(path, name);
}

const events = new EventSource("/api/events");
events.addEventListener("message", message => {
  const event = JSON.parse(message.data);
  if (event.type === "change") onChange(event);
  if (event.type === "state") {
    noteState(event.path, event.state);
    logEvent(event.path, `connection ${event.state}${event.code ? ": " + event.code : ""}`);
  }
});

const csvField = v => /[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v;
$("export").addEventListener("click", () => {
  const lines = [["time", "controller", "event"], ...state.log].map(r => r.map(csvField).join(","));
  const link = el("a");
  link.href = URL.createObjectURL(new Blob([lines.join("\n") + "\n"], { type: "text/csv" }));
  link.download = "sorvik-events.csv";
  link.click();
  URL.revokeObjectURL(link.href);
});
$("clear-log").addEventListener("click", () => {
  state.log = [];
  pending.log = [];
  $("log").tBodies[0].replaceChildren();
});

const copy = text => navigator.clipboard?.writeText(text);
$("copy-path").addEventListener("click", () => copy(state.path));
// A password goes into neither line: the CLI's is left for the user to fill in, Python asks.
const secretNeed = () => state.need && !state.need.values.length;
$("copy-cli").addEventListener("click", () => {
  const need = !state.need ? "" : ` ${state.need.attribute}=${secretNeed() ? "" : needValue()}`;
  copy(`sorvik get '${state.path}' ${state.feature}${need}`);
});
$("copy-python").addEventListener("click", () => {
  const value = secretNeed() ? "getpass.getpass()" : JSON.stringify(needValue());
  const need = state.need ? `, ${state.need.attribute}=${value}` : "";
  copy(`import sorvik${secretNeed() ? ", getpass" : ""}; print(dict(sorvik.Plc().connect(${JSON.stringify(state.path)}).get(${JSON.stringify(state.feature)}${need})))`);
});

// The token has done its work once the page is in: the cookie carries it from now on, and the
// address bar, history and bookmarks keep the page without it.
if (new URLSearchParams(location.search).has("token")) history.replaceState(null, "", location.pathname);

showHosts();
