#include "plot_script.h"

namespace pulsor::cli {

// The page's script. It reads the analysis from the page's data block and draws the picture
// of the time in view into the SVG's timeline group, the way RenderSvg draws the whole piece:
// section bands with their labels, the loudness of every block, bar lines, a tick per beat
// (thinned by bar where ticks would merge), the time axis and the playback cursor.
const char kPlotScript[] = R"js(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('pulsor-data').textContent);
  var g = data.geometry;
  var NS = 'http://www.w3.org/2000/svg';
  var svg = document.getElementById('plot');
  var timeline = document.getElementById('timeline');
  var legend = document.getElementById('legend');
  var audio = document.getElementById('audio');
  var overview = document.getElementById('overview');
  var windowRect = document.getElementById('overview-window');
  var readout = document.getElementById('range');
  var start = data.start, end = data.end > data.start ? data.end : data.start + 1, duration = end - start;
  var beats = data.beats;          // [time, inserted (0 or 1)]
  var barBeats = data.bars;        // index of each bar's first beat
  var sections = data.sections;    // [start, end]
  var loudness = data.loudness;    // 0..1000 of the piece's peak, one per block
  var minSpan = Math.min(duration, 2);
  var view = {t0: start, t1: end};
  var closest = 3;                 // marks closer than this (pixels) merge

  function width() { return g.right - g.left; }
  function scale() { return width() / (view.t1 - view.t0); }
  function x(t) { return g.left + (t - view.t0) * scale(); }
  function timeAt(px) { return view.t0 + (px - g.left) / scale(); }
  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }
  function clock(t, tenths) {
    t = Math.max(0, t);
    var whole = Math.floor(t), m = Math.floor(whole / 60), s = whole % 60;
    var text = m + ':' + (s < 10 ? '0' : '') + s;
    return tenths ? text + '.' + Math.floor((t - whole) * 10) : text;
  }
  // The first index whose time is at least t, in a sorted list of times.
  function firstAtOrAfter(list, t, key) {
    var lo = 0, hi = list.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (key(list[mid]) < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  function beatTime(b) { return b[0]; }
  function barTime(i) { return beats[barBeats[i]][0]; }
  function stride(gap) {
    var s = 1;
    while (gap * s < closest && s < (1 << 30)) s *= 2;
    return s;
  }
  function meanGap(first, last, count) { return count > 1 ? (last - first) / (count - 1) * scale() : width(); }
  function el(name, attributes, text) {
    var e = document.createElementNS(NS, name);
    for (var k in attributes) e.setAttribute(k, attributes[k]);
    if (text !== undefined) e.textContent = text;
    timeline.appendChild(e);
    return e;
  }
  function line(cls, x1, y1, x2, y2) {
    el('line', {'class': cls, x1: x1.toFixed(1), y1: y1, x2: x2.toFixed(1), y2: y2});
  }

  function drawSections() {
    var rowEnds = [-1e9, -1e9], rows = [g.top + 14, g.top + 28];
    for (var s = 0; s < sections.length; ++s) {
      var a = sections[s][0], b = sections[s][1];
      if (b < view.t0 || a > view.t1) continue;
      var x0 = Math.max(g.left, x(a)), x1 = Math.min(g.right, x(b));
      var band = el('rect', {'class': 'section ' + (s % 2 === 0 ? 'even' : 'odd'), x: x0.toFixed(1), y: g.top,
                             width: Math.max(0, x1 - x0).toFixed(1), height: g.tickBottom - g.top});
      var title = document.createElementNS(NS, 'title');
      title.textContent = 'section ' + (s + 1) + ': ' + clock(a, true) + ' to ' + clock(b, true);
      band.appendChild(title);
    }
    for (s = 0; s < sections.length; ++s) {
      a = sections[s][0];
      b = sections[s][1];
      if (b < view.t0 || a > view.t1) continue;
      var label = 'S' + (s + 1), labelWidth = 7.5 * label.length;
      var lx = Math.min(Math.max(g.left, x(a)) + 3, g.right - labelWidth);
      for (var row = 0; row < rows.length; ++row) {
        if (lx < rowEnds[row]) continue;
        el('text', {'class': 'section-label', x: lx.toFixed(1), y: rows[row]}, label);
        rowEnds[row] = lx + labelWidth + 4;
        break;
      }
    }
  }

  function drawEnvelope() {
    if (loudness.length === 0) return;
    var block = data.blockSeconds, first = data.loudnessStart;
    var i0 = clamp(Math.floor((view.t0 - first) / block), 0, loudness.length - 1);
    var i1 = clamp(Math.ceil((view.t1 - first) / block), 0, loudness.length - 1);
    var columns = Math.ceil(width());
    var height = g.envelopeBase - (g.top + 34);
    var path = 'M' + x(Math.max(view.t0, first + i0 * block)).toFixed(1) + ',' + g.envelopeBase;
    var perColumn = (i1 - i0 + 1) / columns;
    var step = perColumn > 2 ? Math.ceil(perColumn) : 1;
    for (var i = i0; i <= i1; i += step) {
      var t = first + (i + step / 2) * block;
      if (t < view.t0 || t > view.t1) continue;
      var peak = 0;
      for (var k = i; k < Math.min(i + step, i1 + 1); ++k) peak = Math.max(peak, loudness[k]);
      path += ' L' + x(t).toFixed(1) + ',' + (g.envelopeBase - peak / 1000 * height).toFixed(1);
    }
    path += ' L' + x(Math.min(view.t1, first + (i1 + 1) * block)).toFixed(1) + ',' + g.envelopeBase + ' Z';
    el('path', {'class': 'envelope', d: path});
  }

  // Bar lines and beat ticks in view; where ticks would merge, a tick per bar (or per 2, 4,
  // ... bars). Answers what a tick stands for, for the legend.
  function drawMarks() {
    var barGap = barBeats.length ? meanGap(barTime(0), barTime(barBeats.length - 1), barBeats.length) : width();
    var barStride = stride(barGap);
    // A mark that would still fall closer than that to the one before it (a short bar, a
    // beat inserted near another) is left out.
    var b0 = firstAtOrAfter(barBeats, view.t0, function (i) { return beats[i][0]; });
    var lastBar = -1e9, lastTick = -1e9;
    for (var b = b0 - (b0 % barStride); b < barBeats.length; b += barStride) {
      var t = barTime(b);
      if (t > view.t1) break;
      if (t < view.t0 || x(t) - lastBar < closest) continue;
      lastBar = x(t);
      line('bar', x(t), g.top, x(t), g.envelopeBase);
    }
    var shown = 0;
    function tick(beat) {
      if (x(beat[0]) - lastTick < closest) return;
      lastTick = x(beat[0]);
      line(beat[1] ? 'beat inserted' : 'beat detected', x(beat[0]), g.tickTop, x(beat[0]), g.tickBottom);
      ++shown;
    }
    var beatGap = beats.length ? meanGap(beats[0][0], beats[beats.length - 1][0], beats.length) : width();
    if (beatGap >= closest || barBeats.length === 0) {
      var beatStride = stride(beatGap);
      var i0 = firstAtOrAfter(beats, view.t0, beatTime);
      for (var i = i0 - (i0 % beatStride); i < beats.length; i += beatStride) {
        if (beats[i][0] > view.t1) break;
        if (beats[i][0] >= view.t0) tick(beats[i]);
      }
      return {ticks: shown, note: beatStride === 1 ? '' : 'ticks: one per ' + beatStride + ' beats'};
    }
    for (b = b0 - (b0 % barStride); b < barBeats.length; b += barStride) {
      if (barTime(b) > view.t1) break;
      if (barTime(b) >= view.t0) tick(beats[barBeats[b]]);
    }
    return {ticks: shown,
            note: barStride === 1 ? 'ticks: one per bar' : 'ticks and bar lines: one per ' + barStride + ' bars'};
  }

  function drawAxis() {
    var span = view.t1 - view.t0, steps = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600];
    var step = steps[steps.length - 1];
    for (var k = 0; k < steps.length; ++k) {
      if (span / steps[k] <= 12) { step = steps[k]; break; }
    }
    line('axis', g.left, g.axis, g.right, g.axis);
    for (var t = Math.ceil(view.t0 / step - 1e-9) * step; t <= view.t1 + 1e-9; t += step) {
      line('axis', x(t), g.axis, x(t), g.axis + 5);
      el('text', {x: x(t).toFixed(1), y: g.axis + 18, 'text-anchor': 'middle'}, clock(t, step < 1));
    }
  }

  var cursor = document.getElementById('cursor');
  var drawn = {ticks: 0, note: ''};
  function draw() {
    while (timeline.firstChild) timeline.removeChild(timeline.firstChild);
    drawSections();
    drawEnvelope();
    drawn = drawMarks();
    drawAxis();
    legend.textContent = 'grey lines: bars; bands: sections; blue: loudness' + (drawn.note ? '; ' + drawn.note : '') +
                         '; wheel: zoom, drag: move, arrows: bar, shift+arrows: section';
    svg.setAttribute('data-view-start', view.t0.toFixed(3));
    svg.setAttribute('data-view-end', view.t1.toFixed(3));
    readout.textContent = clock(view.t0, true) + ' to ' + clock(view.t1, true);
    var ow = overview.viewBox.baseVal.width;
    windowRect.setAttribute('x', ((view.t0 - start) / duration * ow).toFixed(1));
    windowRect.setAttribute('width', Math.max(2, (view.t1 - view.t0) / duration * ow).toFixed(1));
    placeCursor();
  }
  var pending = false;
  function redraw() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(function () { pending = false; draw(); });
  }

  function setView(t0, t1) {
    var span = clamp(t1 - t0, minSpan, duration);
    t0 = clamp(t0, start, end - span);
    view.t0 = t0;
    view.t1 = t0 + span;
    redraw();
  }
  function zoom(factor, anchor) {
    var span = view.t1 - view.t0, next = clamp(span * factor, minSpan, duration);
    setView(anchor - (anchor - view.t0) * next / span, anchor - (anchor - view.t0) * next / span + next);
  }
  // Keeps t in view: a time just past either edge pages the view, one far away centres it.
  function show(t) {
    var span = view.t1 - view.t0;
    if (t >= view.t0 && t <= view.t1) return;
    if (t > view.t1 && t < view.t1 + span / 2) setView(t - span * 0.1, t + span * 0.9);
    else setView(t - span / 2, t + span / 2);
  }

  function placeCursor() {
    var t = audio.currentTime || 0;
    var inView = t >= view.t0 && t <= view.t1;
    cursor.style.display = inView ? '' : 'none';
    if (inView) {
      cursor.setAttribute('x1', x(t).toFixed(1));
      cursor.setAttribute('x2', x(t).toFixed(1));
    }
  }
  function follow() {
    show(audio.currentTime || 0);
    placeCursor();
  }
  function frame() { follow(); if (!audio.paused) requestAnimationFrame(frame); }
  audio.addEventListener('play', function () { requestAnimationFrame(frame); });
  audio.addEventListener('timeupdate', follow);
  audio.addEventListener('seeked', follow);
  audio.addEventListener('error', function () { document.getElementById('unplayable').hidden = false; });
  function seek(t) {
    t = clamp(t, start, end);
    audio.currentTime = t;
    show(t);
    placeCursor();
  }

  function svgX(event, element) {
    var point = element.createSVGPoint();
    point.x = event.clientX;
    point.y = event.clientY;
    return point.matrixTransform(element.getScreenCTM().inverse()).x;
  }
  svg.addEventListener('wheel', function (event) {
    event.preventDefault();
    if (Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
      var dt = event.deltaX / scale();
      setView(view.t0 + dt, view.t1 + dt);
    } else {
      zoom(Math.exp(event.deltaY * 0.002), clamp(timeAt(svgX(event, svg)), view.t0, view.t1));
    }
  }, {passive: false});
  var drag = null;
  svg.addEventListener('pointerdown', function (event) {
    drag = {x: svgX(event, svg), t0: view.t0, t1: view.t1, moved: false};
    svg.setPointerCapture(event.pointerId);
  });
  svg.addEventListener('pointermove', function (event) {
    if (!drag) return;
    var dx = svgX(event, svg) - drag.x;
    if (Math.abs(dx) > 3) drag.moved = true;
    if (!drag.moved) return;
    var dt = dx / (width() / (drag.t1 - drag.t0));
    setView(drag.t0 - dt, drag.t1 - dt);
  });
  svg.addEventListener('pointerup', function (event) {
    if (drag && !drag.moved) {
      var t = timeAt(svgX(event, svg));
      if (t >= start) seek(t);
    }
    drag = null;
  });
  var sliding = false;
  function slide(event) {
    var ox = svgX(event, overview), span = view.t1 - view.t0;
    var t = start + ox / overview.viewBox.baseVal.width * duration;
    setView(t - span / 2, t + span / 2);
  }
  overview.addEventListener('pointerdown', function (event) {
    sliding = true;
    overview.setPointerCapture(event.pointerId);
    slide(event);
  });
  overview.addEventListener('pointermove', function (event) { if (sliding) slide(event); });
  overview.addEventListener('pointerup', function () { sliding = false; });

  // The next (or previous) bar or section from where the music is.
  function jump(starts, forward) {
    var now = audio.currentTime || 0, target = null;
    for (var i = 0; i < starts.length; ++i) {
      if (forward && starts[i] > now + 0.001) { target = starts[i]; break; }
      if (!forward && starts[i] < now - 0.001) target = starts[i];
    }
    if (target !== null) seek(target);
  }
  var barStarts = barBeats.map(function (i) { return beats[i][0]; });
  var sectionStarts = sections.map(function (s) { return s[0]; });
  document.addEventListener('keydown', function (event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    var centre = (view.t0 + view.t1) / 2, handled = true;
    switch (event.key) {
      case 'ArrowRight': jump(event.shiftKey ? sectionStarts : barStarts, true); break;
      case 'ArrowLeft': jump(event.shiftKey ? sectionStarts : barStarts, false); break;
      case '+': case '=': zoom(0.5, centre); break;
      case '-': case '_': zoom(2, centre); break;
      case '0': setView(start, end); break;
      case 'Home': seek(start); break;
      case 'End': seek(end); break;
      case ' ': if (audio.paused) audio.play(); else audio.pause(); break;
      default: handled = false;
    }
    if (handled) event.preventDefault();
  });
  document.getElementById('zoom-in').addEventListener('click', function () { zoom(0.5, (view.t0 + view.t1) / 2); });
  document.getElementById('zoom-out').addEventListener('click', function () { zoom(2, (view.t0 + view.t1) / 2); });
  document.getElementById('whole').addEventListener('click', function () { setView(start, end); });

  // The whole piece's loudness in the overview, under the window of the time in view.
  (function drawOverview() {
    var ow = overview.viewBox.baseVal.width, oh = overview.viewBox.baseVal.height;
    var path = 'M0,' + oh, per = loudness.length / ow;
    for (var c = 0; c < ow && loudness.length; ++c) {
      var peak = 0;
      for (var k = Math.floor(c * per); k < Math.max(Math.floor(c * per) + 1, Math.floor((c + 1) * per)); ++k) {
        if (k < loudness.length) peak = Math.max(peak, loudness[k]);
      }
      path += ' L' + c + ',' + (oh - peak / 1000 * (oh - 4)).toFixed(1);
    }
    document.getElementById('overview-envelope').setAttribute('d', path + ' L' + ow + ',' + oh + ' Z');
  })();

  // For a reader of the page (and its tests): the time in view and what is drawn of it.
  window.pulsorPlot = {
    view: function () { return [view.t0, view.t1]; },
    ticks: function () { return drawn.ticks; },
    setView: function (t0, t1) { setView(t0, t1); draw(); }
  };
  draw();
})();
)js";

}  // namespace pulsor::cli
