// queue-sim pages: shared helpers. The observable state of every page is
// window.__sim; each change also goes to document.title and to <pre id="sim-state">.
"use strict";

const Sim = {
  state: null,

  init(initial) {
    Sim.state = window.__sim = Object.assign({ ready: false, lastError: null }, initial);
    Sim.update();
    return Sim.state;
  },

  // Reflect __sim in the title and the state element; call after each change.
  update() {
    const s = Sim.state;
    document.title = "queue-sim " + s.page + " " + JSON.stringify(Sim.titleCounts ? Sim.titleCounts(s) : {});
    const el = document.getElementById("sim-state");
    if (el) el.textContent = JSON.stringify(s);
  },

  param(name) {
    return new URLSearchParams(location.search).get(name) || "";
  },

  async getJSON(url, options) {
    const r = await fetch(url, Object.assign({ cache: "no-store" }, options));
    return r.json();
  },

  // Resolves to the native function named `name` once the client has put it on
  // the page, or to null after `waitMs` (a plain browser has none).
  async nativeFunction(name, waitMs = 5000) {
    const until = Date.now() + waitMs;
    while (typeof window[name] !== "function") {
      if (Date.now() >= until) return null;
      await new Promise(resolve => setTimeout(resolve, 100));
    }
    return window[name];
  },

  // nativeFetchConfig() returns a JSON text ({"identity":"..."}); a Promise is accepted as well.
  async fetchIdentity() {
    const fn = await Sim.nativeFunction("nativeFetchConfig");
    if (!fn) { Sim.state.identity = null; Sim.state.inClient = false; Sim.update(); return null; }
    Sim.state.inClient = true;
    try {
      const raw = await Promise.resolve(fn());
      Sim.state.identityRaw = raw;
      Sim.state.identity = JSON.parse(raw).identity;
    } catch (e) {
      Sim.state.lastError = "nativeFetchConfig: " + e;
    }
    Sim.update();
    return Sim.state.identity;
  },

  // A new customer is a waiting id not seen at the previous list load.
  notifyIfNewWaitor(waiting) {
    const ids = waiting.map(c => c.id);
    const known = Sim.knownIds;
    Sim.knownIds = new Set(ids);
    if (!known || !ids.some(id => !known.has(id))) return;
    Sim.state.notifyNewWaitorCount++;
    if (typeof window.nativeRequestNotifyNewWaitor === "function") window.nativeRequestNotifyNewWaitor();
  },

  renderQueue(view) {
    const s = Sim.state;
    s.current = view.current ? view.current.number : null;
    s.waiting = view.waiting.map(c => c.number);
    s.queueVersion = view.version;
    document.getElementById("current").textContent = s.current || "—";
    const list = document.getElementById("waiting");
    list.replaceChildren(...(view.waiting.length ? view.waiting : [null]).map(c => {
      const li = document.createElement("li");
      if (c) {
        li.innerHTML = "<b></b><span></span>";
        li.firstChild.textContent = c.number;
        li.lastChild.textContent = c.name || "";
      } else {
        li.className = "empty";
        li.textContent = "没有等待的客户";
      }
      return li;
    }));
    document.getElementById("wait-count").textContent = view.waiting.length;
    Sim.notifyIfNewWaitor(view.waiting);
  },

  showMessage(text) {
    const el = document.getElementById("message");
    if (el) el.textContent = text || "";
  },

  // What both calling pages do alike: the "call next" button, the first list,
  // the identity, and polling where no client pushes (a plain browser).
  startCallingPage(loadQueue, callNextUrl) {
    document.getElementById("call-next").addEventListener("click", async () => {
      const answer = await Sim.getJSON(callNextUrl, { method: "POST" });
      Sim.showMessage(answer.status ? "" : answer.message);
      loadQueue();
    });
    (async () => {
      await loadQueue();
      const identity = await Sim.fetchIdentity();
      document.getElementById("identity").textContent = identity || "（不在客户端中）";
      if (!sim.inClient) setInterval(loadQueue, 3000);
      sim.ready = true;
      Sim.update();
    })();
  },
};
