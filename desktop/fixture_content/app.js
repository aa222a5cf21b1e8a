// The stand-in page: shows that the host object answers and registers the close handler.
(function () {
  'use strict';
  window.tavreloOnClose = function () {
    // The page's own close: it hands over its storage first (the tests look for this entry).
    external.LocalStorage = 'closedByPage=1';
    external.Window.OnClose('tavreloOnClose', false);
    external.Window.Close();
  };
  // The script runs in the head: the state line is there once the document has been read.
  const loaded = new Promise(function (resolve) {
    if (document.readyState !== 'loading') resolve();
    else document.addEventListener('DOMContentLoaded', resolve);
  });
  external.ready.then(function () {
    external.Window.OnClose('tavreloOnClose', true);
    return loaded;
  }).then(function () {
    document.getElementById('state').textContent = 'ready';
  });
})();
