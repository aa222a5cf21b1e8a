// The page's host object `external` over the desktop host's loopback sockets.
//
//   external.Transport.Socket / .NotificationSocket  binary WebSockets (/ws/socket, /ws/notify)
//                                                    carrying the transport's frames unchanged
//   external.LocalStorage                            the host's copy of the local storage
//   external.OpenURL(url)                            the desktop opens the address
//   external.Window.Minimize() ... .Close()          window control
//   external.Window.OnClose(name, on) ...            script functions the host calls by name
//   external.Dialogs.OpenDialog(...)                 the chosen path ("" when cancelled); the
//   external.Dialogs.SaveDialog(...)                 page waits for the dialog
//   external.Dialogs.OpenDialogAsync(...)            Promise of the chosen path
//   external.Dialogs.SaveDialogAsync(...)
//   external.ready                                   Promise: the control socket is open and the
//                                                    local storage has been read
//
// Calls go over /ws/control as JSON texts, answered in order; the waiting dialogs are one
// synchronous request each (/host/call).
(function () {
  'use strict';
  const base = 'ws://' + location.host;
  const control = new WebSocket(base + '/ws/control');
  const pending = new Map();
  const queued = [];
  let nextId = 1;
  let open = false;
  let storage = '';

  function call(method, args) {
    const id = nextId++;
    const text = JSON.stringify({ id: id, method: method, args: args || [] });
    const reply = new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
    });
    if (open) control.send(text); else queued.push(text);
    return reply;
  }

  control.onmessage = function (e) {
    const m = JSON.parse(e.data);
    if (m.event) {
      const f = window[m.event];
      if (typeof f === 'function') f();
      return;
    }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if ('error' in m) p.reject(new Error(m.error)); else p.resolve(m.result);
  };

  const ready = new Promise(function (resolve, reject) {
    control.onopen = function () {
      open = true;
      queued.splice(0).forEach(function (t) { control.send(t); });
      call('LocalStorage.Get').then(function (text) { storage = text; resolve(); }, reject);
    };
    control.onerror = function () { reject(new Error('Host control socket failed')); };
  });

  function socket(path) {
    return {
      path: path,
      open: function () {
        const ws = new WebSocket(base + path);
        ws.binaryType = 'arraybuffer';
        return ws;
      }
    };
  }

  function callAndWait(method, args) {
    const text = JSON.stringify({ id: 0, method: method, args: args });
    const request = new XMLHttpRequest();
    request.open('GET', '/host/call?m=' + encodeURIComponent(text), false);
    request.send();
    if (request.status !== 200) throw new Error('Host call failed: ' + request.status);
    const m = JSON.parse(request.responseText);
    if ('error' in m) throw new Error(m.error);
    return m.result;
  }

  function waitingMethod(name) {
    return function () { return callAndWait(name, Array.prototype.slice.call(arguments)); };
  }

  function method(name) {
    return function () { return call(name, Array.prototype.slice.call(arguments)); };
  }

  const host = {
    ready: ready,
    call: call,
    get LocalStorage() { return storage; },
    set LocalStorage(text) { storage = String(text); call('LocalStorage.Set', [storage]); },
    OpenURL: method('OpenURL'),
    Window: {
      Minimize: method('Window.Minimize'),
      Maximize: method('Window.Maximize'),
      Restore: method('Window.Restore'),
      Fullscreen: method('Window.Fullscreen'),
      Zoom: method('Window.Zoom'),
      Close: method('Window.Close'),
      OnMaximize: method('Window.OnMaximize'),
      OnRestore: method('Window.OnRestore'),
      OnClose: method('Window.OnClose')
    },
    Dialogs: {
      OpenDialog: waitingMethod('Dialogs.OpenDialog'),
      SaveDialog: waitingMethod('Dialogs.SaveDialog'),
      OpenDialogAsync: method('Dialogs.OpenDialog'),
      SaveDialogAsync: method('Dialogs.SaveDialog')
    },
    Transport: {
      Socket: socket('/ws/socket'),
      NotificationSocket: socket('/ws/notify')
    }
  };
  Object.defineProperty(window, 'external', { value: host, configurable: false, writable: false });
})();
