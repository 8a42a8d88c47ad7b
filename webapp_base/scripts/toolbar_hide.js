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

  // Answers the style element (null when there is nowhere to put it yet).
  function inject() {
    try {
      var doc = document;
      var el = doc.getElementById(STYLE_ID);
      if (!el) {
        var parent = doc.head || doc.documentElement;
        if (!parent) return null;  // the observer below sees the root element arrive
        el = doc.createElement('style');
        el.id = STYLE_ID;
        parent.appendChild(el);
      }
      // A write always counts as a change, even with the same text, and the observer below
      // watches this element: an unconditional write would wake it on every frame for ever.
      if (el.textContent !== CSS) el.textContent = CSS;
      return el;
    } catch (e) {
      // A page that is being torn down can refuse DOM work; there is nothing to recover.
      return null;
    }
  }

  var style = inject();

  // Watches only where the style element can be taken away: the document's own children, the
  // root element's and the head's children, and the style element itself. A busy page that
  // changes its content deep in the body costs these watchers nothing.
  function watch(observer, el) {
    var doc = document;
    observer.observe(doc, {childList: true});
    if (doc.documentElement) observer.observe(doc.documentElement, {childList: true});
    if (doc.head) observer.observe(doc.head, {childList: true});
    if (el) observer.observe(el, {childList: true, characterData: true, subtree: true});
  }

  if (!window.__zelvioBaseToolbarObserver) {
    // Run before the document had its root element (an engine that runs this as the document
    // is created, as the Windows web view does), the style goes in at the first change that
    // gives it a place: the observer's callback runs before the page's first script, where a
    // check on the next animation frame would come after it.
    var placed = !!style;
    // Any burst of changes costs one check on the next animation frame.
    var observer = new MutationObserver(function () {
      if (!placed) {
        var first = inject();
        if (!first) return;
        placed = true;
        watch(observer, first);
        return;
      }
      if (window.__zelvioBaseToolbarPending) return;
      window.__zelvioBaseToolbarPending = true;
      window.requestAnimationFrame(function () {
        window.__zelvioBaseToolbarPending = false;
        // The head or root element may be new, or the style element recreated.
        watch(observer, inject());
      });
    });
    watch(observer, style);
    window.__zelvioBaseToolbarObserver = observer;
  }
})();
