// Draws the window's own chrome bar across the top of the page: a drag area and the Refresh,
// Minimize, Maximize and Close buttons, in place of the native title bar. A button press is
// sent to the host as a navigation to an action address on the page's own origin, which the
// host recognises, cancels and carries out.
//
// Runs at document start in the top frame and again on every page-load event; it does its
// work once per document.
(function () {
  'use strict';

  // Never inside a frame: the vendor's sign-in frame must not get a second bar.
  try {
    if (window.top !== window.self) return;
  } catch (e) {
    return;
  }
  if (window.__zelvioWinChrome) return;
  window.__zelvioWinChrome = true;

  var STYLE_ID = 'zelvio-win-chrome-style';
  var ROOT_ID = 'zelvio-win-chrome';
  var CHROME_PATH = '/__zelvio_win_chrome__/';
  var SVG_NS = 'http://www.w3.org/2000/svg';
  // A press fires pointer-down and click; both are handled and this gap makes one action.
  var DEBOUNCE_MS = 250;

  // The bar's and the buttons' names in the user's language: the program puts them in where it
  // builds this script (page_scripts.cpp), as an object with the members bar, refresh,
  // minimize, maximize and close.
  var LABELS = /*@LABELS@*/ null;
  if (!LABELS) return;

  var BAR = '#' + ROOT_ID;
  var CSS = [
    // The service's own toolbar, hidden exactly as the toolbar script does.
    '.zelvos-toolbar-view,header.zelvos-toolbar.app,header.zelvos-toolbar,.cw-toolbar,' +
        'header.zelvos-toolbar .toolbar-view,.zelvos-toolbar-view .toolbar-view,' +
        '[class*="zelvos-toolbar"]{position:absolute!important;top:0!important;' +
        'left:0!important;width:100%!important;height:0!important;min-height:0!important;' +
        'max-height:0!important;margin:0!important;padding:0!important;border:0!important;' +
        'opacity:0!important;visibility:hidden!important;pointer-events:none!important;' +
        'z-index:-1!important;}',
    'html{--zelvio-win-chrome-h:28px;height:100%!important;overflow:hidden!important;}',
    // The bar's room is a transparent top border rather than padding, and the transform makes
    // the service's fixed-position panes start below the bar instead of being cut off at the
    // bottom. A flat one does that as well as a 3D one, which would also give the whole body a
    // composited layer of its own: several MiB in the web process for nothing drawn.
    'body{height:100%!important;max-height:100%!important;margin:0!important;' +
        'border-top:var(--zelvio-win-chrome-h) solid transparent!important;' +
        'box-sizing:border-box!important;transform:translate(0)!important;' +
        'overflow:hidden!important;}',
    // Panes sized to the full viewport height would push controls pinned to their bottom out
    // of reach.
    'body > *{max-height:100%!important;box-sizing:border-box!important;}',
    '[style*="100vh"]{max-height:calc(100vh - var(--zelvio-win-chrome-h))!important;}',
    BAR + '{position:fixed;top:0;left:0;right:0;height:var(--zelvio-win-chrome-h);' +
        'z-index:2147483646;display:flex;align-items:stretch;justify-content:flex-end;' +
        'box-sizing:border-box;pointer-events:none;background:#121212;color:#b3b3b3;' +
        'border-bottom:1px solid rgba(255,255,255,0.08);' +
        'font-family:"Segoe UI",system-ui,sans-serif;}',
    // Only the filler is a drag region; the buttons stay clickable.
    BAR + ' .zelvio-win-chrome-drag{flex:1 1 auto;min-width:0;pointer-events:auto;' +
        '-webkit-app-region:drag;app-region:drag;}',
    BAR + ' .zelvio-win-chrome-controls{display:flex;align-items:stretch;flex:0 0 auto;' +
        'height:100%;pointer-events:auto;-webkit-app-region:no-drag;app-region:no-drag;}',
    '@media (prefers-color-scheme: light){' + BAR + '{background:#f5f5f7;color:#6e6e73;' +
        'border-bottom-color:rgba(0,0,0,0.08);}}',
    BAR + ' .zelvio-win-chrome-btn{width:46px;border:0;background:transparent;color:inherit;' +
        'cursor:default;display:inline-flex;align-items:center;justify-content:center;' +
        'padding:0;-webkit-app-region:no-drag;app-region:no-drag;}',
    BAR + ' .zelvio-win-chrome-btn--refresh svg{width:12px;height:12px;}',
    BAR + ' .zelvio-win-chrome-btn:hover{background:rgba(255,255,255,0.08);color:#fff;}',
    '@media (prefers-color-scheme: light){' + BAR + ' .zelvio-win-chrome-btn:hover{' +
        'background:rgba(0,0,0,0.06);color:#1d1d1f;}}',
    BAR + ' .zelvio-win-chrome-btn--close:hover{background:#e5484d;color:#fff;}',
    BAR + ' svg{display:block;pointer-events:none;width:10px;height:10px;}'
  ].join('');

  var BUTTONS = [
    {
      cls: 'zelvio-win-chrome-btn zelvio-win-chrome-btn--refresh',
      action: 'refresh',
      label: LABELS.refresh,
      box: '0 0 24 24',
      path: 'M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 ' +
          '6.84-2.55 7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 ' +
          '0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z'
    },
    {
      cls: 'zelvio-win-chrome-btn',
      action: 'minimize',
      label: LABELS.minimize,
      box: '0 0 10 10',
      path: 'M1 5h8v1H1z'
    },
    {
      cls: 'zelvio-win-chrome-btn',
      action: 'maximize',
      label: LABELS.maximize,
      box: '0 0 10 10',
      path: 'M1.5 1.5h7v7h-7zm1 1v5h5v-5z'
    },
    {
      cls: 'zelvio-win-chrome-btn zelvio-win-chrome-btn--close',
      action: 'close',
      label: LABELS.close,
      box: '0 0 10 10',
      path: 'M1.2 2.1 2.1 1.2 5 4.1 7.9 1.2 8.8 2.1 5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z'
    }
  ];

  var lastActionAt = 0;

  // Milliseconds on a clock that never steps back (a wall clock set back would otherwise
  // lock the buttons out until it caught up again).
  function nowMs() {
    var perf = window.performance;
    if (perf && typeof perf.now === 'function' && typeof perf.timeOrigin === 'number') {
      return perf.timeOrigin + perf.now();
    }
    return Date.now();
  }

  function sendAction(name) {
    try {
      var now = nowMs();
      if (now - lastActionAt < DEBOUNCE_MS) return;
      lastActionAt = now;
      var target = new URL(window.location.href);
      target.pathname = CHROME_PATH + name;
      target.search = '';
      target.hash = '';
      window.location.href = target.href;
    } catch (e) {
      // An address that cannot carry a path simply sends nothing.
    }
  }

  function onControl(event) {
    // Only the primary button acts; an event without a button value (keyboard, synthetic) too.
    if (typeof event.button === 'number' && event.button !== 0) return;
    var bar = document.getElementById(ROOT_ID);
    var node = event.target;
    while (node && !(node.nodeType === 1 && node.hasAttribute('data-action'))) {
      node = node.parentNode;
    }
    if (!node || !bar || !bar.contains(node)) return;
    event.preventDefault();
    event.stopPropagation();
    sendAction(node.getAttribute('data-action'));
  }

  // Answers the style element (null when there is nowhere to put it yet).
  function ensureStyle() {
    var doc = document;
    var el = doc.getElementById(STYLE_ID);
    if (!el) {
      var parent = doc.head || doc.documentElement;
      if (!parent) return null;
      el = doc.createElement('style');
      el.id = STYLE_ID;
      parent.appendChild(el);
    }
    // Same reason as the toolbar script: a write wakes the observers even with equal text.
    if (el.textContent !== CSS) el.textContent = CSS;
    return el;
  }

  function buildBar() {
    var doc = document;
    var bar = doc.createElement('div');
    bar.id = ROOT_ID;
    bar.setAttribute('role', 'banner');
    bar.setAttribute('aria-label', LABELS.bar);

    var drag = doc.createElement('div');
    drag.className = 'zelvio-win-chrome-drag';
    drag.setAttribute('aria-hidden', 'true');
    bar.appendChild(drag);

    var controls = doc.createElement('div');
    controls.className = 'zelvio-win-chrome-controls';
    for (var i = 0; i < BUTTONS.length; i++) {
      var spec = BUTTONS[i];
      var button = doc.createElement('button');
      button.type = 'button';
      button.className = spec.cls;
      button.setAttribute('data-action', spec.action);
      button.title = spec.label;
      button.setAttribute('aria-label', spec.label);
      var svg = doc.createElementNS(SVG_NS, 'svg');
      svg.setAttribute('viewBox', spec.box);
      svg.setAttribute('aria-hidden', 'true');
      var path = doc.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', spec.path);
      path.setAttribute('fill', 'currentColor');
      svg.appendChild(path);
      button.appendChild(svg);
      controls.appendChild(button);
    }
    bar.appendChild(controls);

    bar.addEventListener('pointerdown', onControl, true);
    bar.addEventListener('click', onControl, true);
    return bar;
  }

  // Answers the style element (null when there is nowhere to put it yet).
  function ensureChrome() {
    try {
      var style = ensureStyle();
      var doc = document;
      if (doc.getElementById(ROOT_ID)) return style;
      // Outside the body: the body carries a transform, which would make a fixed-position
      // child place itself relative to the content area instead of the window.
      var parent = doc.documentElement || doc.body;
      if (parent) parent.appendChild(buildBar());
      return style;
    } catch (e) {
      // A page that is being torn down can refuse DOM work; there is nothing to recover.
      return null;
    }
  }

  var scheduled = false;

  // Watches only where the bar or its style can be taken away: the document's own children,
  // the root element's and the head's children, and the style element itself. A busy page that
  // changes its content deep in the body costs these watchers nothing.
  function watch(observer, el) {
    var doc = document;
    observer.observe(doc, {childList: true});
    if (doc.documentElement) observer.observe(doc.documentElement, {childList: true});
    if (doc.head) observer.observe(doc.head, {childList: true});
    if (el) observer.observe(el, {childList: true, characterData: true, subtree: true});
  }

  function boot() {
    var style = ensureChrome();
    if (window.__zelvioWinChromeObserver) return;
    // Brings the bar and its style back when the page replaces them, at most once a frame.
    var observer = new MutationObserver(function () {
      if (scheduled) return;
      scheduled = true;
      window.requestAnimationFrame(function () {
        scheduled = false;
        // The head or root element may be new, or the style element recreated.
        watch(observer, ensureChrome());
      });
    });
    watch(observer, style);
    window.__zelvioWinChromeObserver = observer;
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', boot);
  } else {
    boot();
  }
})();
