// The page's host object `external` over the desktop host's loopback sockets.
//
//   external.Transport.Socket / .NotificationSocket  binary WebSockets (/ws/socket, /ws/notify)
//                                                    carrying the transport's frames unchanged:
//                                                    open() gives the WebSocket itself; the
//                                                    socket members (Connect, Close, Send,
//                                                    Receive, SendMsg, ReceiveMsg,
//                                                    SendReceiveMsg, CanRead, AsyncSelect,
//                                                    OnReceive) work on one of their own
//   external.LocalStorage                            the host's copy of the local storage
//   external.OpenURL(url)                            the desktop opens the address
//   external.Window.Minimize() ... .Close()          window control
//   external.Window.OnClose(name, on) ...            script functions the host calls by name
//   external.Dialogs.OpenDialog(...)                 the chosen path ("" when cancelled); the
//   external.Dialogs.SaveDialog(...)                 page waits for the dialog
//   external.Dialogs.FolderDialog(folder, initialDir)
//   external.Dialogs.OpenDialogAsync(...)            Promise of the chosen path
//   external.Dialogs.SaveDialogAsync(...)
//   external.Dialogs.FolderDialogAsync(...)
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

  function openWebSocket(path) {
    const ws = new WebSocket(base + path);
    ws.binaryType = 'arraybuffer';
    return ws;
  }

  // Bytes cross as strings of UTF-16 code units of the value byte + 1.
  function textToBytes(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = (text.charCodeAt(i) - 1) & 255;
    return bytes;
  }

  function bytesToText(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) {
      const part = Array.from(bytes.subarray(i, i + 8192), function (b) { return b + 1; });
      text += String.fromCharCode.apply(null, part);
    }
    return text;
  }

  // The socket members over a WebSocket of their own. The page reads what has arrived (it
  // reads after CanRead() or a data-arrived notification): a read of bytes that are not there
  // yet fails with "Invalid receive size" and takes nothing, so that it can be repeated.
  function socket(path) {
    let ws = null;
    let connected = false;
    let opened = false;
    let selecting = false;
    let received = new Uint8Array(0);
    const unsent = [];
    const names = [];

    function write(bytes) {
      if (!connected) return 0;
      if (opened) ws.send(bytes); else unsent.push(bytes);
      return bytes.length;
    }

    function take(count) {
      const bytes = received.slice(0, count);
      received = received.slice(count);
      return bytes;
    }

    function lengthAt(offset) {
      return (received[offset] | (received[offset + 1] << 8) | (received[offset + 2] << 16) |
        (received[offset + 3] << 24)) >>> 0;
    }

    // The 32-bit little-endian length (in characters), then the bytes.
    function sendMsg(data) {
      const text = String(data);
      const bytes = new Uint8Array(text.length + 4);
      bytes[0] = text.length & 255;
      bytes[1] = (text.length >>> 8) & 255;
      bytes[2] = (text.length >>> 16) & 255;
      bytes[3] = (text.length >>> 24) & 255;
      bytes.set(textToBytes(text), 4);
      if (write(bytes) !== bytes.length) throw new Error('Invalid send size');
    }

    function receiveMsg(sizeHint) {
      if (received.length < 4) throw new Error('Invalid receive size');
      const size = lengthAt(0);
      const hint = sizeHint < 1 ? 0 : sizeHint;
      const total = 4 + Math.max(size, hint);
      if (received.length < total) throw new Error('Invalid receive size');
      return bytesToText(take(total).subarray(4, 4 + size));
    }

    return {
      path: path,
      open: function () { return openWebSocket(path); },
      Connect: function () {
        if (connected) return;
        ws = openWebSocket(path);
        connected = true;
        ws.onopen = function () {
          opened = true;
          unsent.splice(0).forEach(function (b) { ws.send(b); });
        };
        ws.onmessage = function (e) {
          const data = new Uint8Array(e.data);
          const all = new Uint8Array(received.length + data.length);
          all.set(received);
          all.set(data, received.length);
          received = all;
          if (!selecting) return;
          names.slice().forEach(function (name) {
            const f = window[name];
            if (typeof f === 'function') f();
          });
        };
        ws.onclose = function () { connected = false; opened = false; };
      },
      Close: function () {
        if (!connected) return;
        connected = false;
        opened = false;
        unsent.length = 0;
        received = new Uint8Array(0);
        ws.close();
      },
      Send: function (data) { write(textToBytes(String(data))); },
      Receive: function (count) {
        if (received.length < count) throw new Error('Invalid receive size');
        return bytesToText(take(count));
      },
      SendMsg: sendMsg,
      ReceiveMsg: receiveMsg,
      SendReceiveMsg: function (data, sizeHint) {
        sendMsg(data);
        return receiveMsg(sizeHint);
      },
      CanRead: function () { return received.length > 0; },
      AsyncSelect: function () { selecting = true; },
      OnReceive: function (name, on) {
        if (on) {
          names.push(name);
          return;
        }
        for (let i = names.length - 1; i >= 0; i--) if (names[i] === name) names.splice(i, 1);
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
      FolderDialog: waitingMethod('Dialogs.FolderDialog'),
      OpenDialogAsync: method('Dialogs.OpenDialog'),
      SaveDialogAsync: method('Dialogs.SaveDialog'),
      FolderDialogAsync: method('Dialogs.FolderDialog')
    },
    Transport: {
      Socket: socket('/ws/socket'),
      NotificationSocket: socket('/ws/notify')
    }
  };
  Object.defineProperty(window, 'external', { value: host, configurable: false, writable: false });
})();
