// The stand-in page: shows that the host object answers and registers the close handler.
(function () {
  'use strict';
  // The loads of this window's page (a reload keeps the session storage).
  const loads = Number(sessionStorage.getItem('loads') || '0') + 1;
  sessionStorage.setItem('loads', String(loads));
  window.tavreloOnClose = function () {
    // The page's own close: it hands over its storage first (the tests look for this entry,
    // and for the number of loads after a reload).
    external.LocalStorage = 'closedByPage=1' + (loads > 1 ? ';loads=' + loads : '');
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
