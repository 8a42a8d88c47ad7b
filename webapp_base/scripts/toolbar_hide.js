// Hides the service's own top toolbar: the window draws its own chrome bar instead.
//
// The toolbar is collapsed and made invisible but kept in the layout at full width: the service
// measures the toolbar's width to lay out its buttons and rebuilds a partial bar when the
// toolbar is removed.
//
// Runs at document start in every frame and again on every page-load event; any number of runs
// leave one style element and one document observer.
(function () {
  'use strict';

  var STYLE_ID = 'zelvio-win-toolbar-hide';
  var SELECTORS = [
    '.zelvos-toolbar-view',
    'header.zelvos-toolbar.app',
    'header.zelvos-toolbar',
    '.cw-toolbar',
    'header.zelvos-toolbar .toolbar-view',
    '.zelvos-toolbar-view .toolbar-view',
    '[class*="zelvos-toolbar"]'
  ];
  var DECLARATIONS = [
    'position:absolute',
    'top:0',
    'left:0',
    'width:100%',
    'height:0',
    'min-height:0',
    'max-height:0',
    'margin:0',
    'padding:0',
    'border:0',
    'opacity:0',
    'visibility:hidden',
    'pointer-events:none',
    'z-index:-1'
  ];
  var CSS = SELECTORS.join(',') + '{' + DECLARATIONS.join('!important;') + '!important;}';

  function inject() {
    try {
      var doc = document;
      var el = doc.getElementById(STYLE_ID);
      if (!el) {
        var parent = doc.head || doc.documentElement;
        if (!parent) return;  // the observer below sees the root element arrive
        el = doc.createElement('style');
        el.id = STYLE_ID;
        parent.appendChild(el);
      }
      // A write always counts as a document change, even with the same text, and the observer
      // below watches the whole document: an unconditional write would wake it for ever.
      if (el.textContent !== CSS) el.textContent = CSS;
    } catch (e) {
      // A page that is being torn down can refuse DOM work; there is nothing to recover.
    }
  }

  inject();

  if (!window.__zelvioBaseToolbarObserver) {
    // Any burst of document changes costs one check on the next animation frame.
    var observer = new MutationObserver(function () {
      if (window.__zelvioBaseToolbarPending) return;
      window.__zelvioBaseToolbarPending = true;
      window.requestAnimationFrame(function () {
        window.__zelvioBaseToolbarPending = false;
        inject();
      });
    });
    // The document itself is observed (not only its root element) so that a root element that
    // does not exist yet, or is replaced, stays covered.
    observer.observe(document, {childList: true, subtree: true});
    window.__zelvioBaseToolbarObserver = observer;
  }
})();
