// The stand-in page: shows that the host object answers and registers the close handler.
(function () {
  'use strict';
  const state = document.getElementById('state');
  window.tavreloOnClose = function () {
    // The page's own close: it hands over its storage first (the tests look for this entry).
    external.LocalStorage = 'closedByPage=1';
    external.Window.OnClose('tavreloOnClose', false);
    external.Window.Close();
  };
  external.ready.then(function () {
    external.Window.OnClose('tavreloOnClose', true);
    state.textContent = 'ready';
  });
})();
