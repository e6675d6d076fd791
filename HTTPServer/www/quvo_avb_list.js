// Lists the interfaces this computer serves and follows them as they come and
// go: "/connected_devices" answers at once with a new list, or holds the
// request while the version in "If-None-Match" is still current (then 304).
(function () {
  'use strict';

  var list = document.getElementById('devices');
  var empty = document.getElementById('empty');
  var state = document.getElementById('state');
  var version = null;

  function show(devices) {
    while (list.firstChild) {
      list.removeChild(list.firstChild);
    }
    devices.forEach(function (device) {
      var item = document.createElement('li');
      var link = document.createElement('a');
      // The interface's own pages lie under its identifier.
      link.href = '/' + encodeURIComponent(device.uid) + '/';
      link.textContent = device.uid;
      link.className = 'device';
      link.setAttribute('data-uid', device.uid);
      item.appendChild(link);
      list.appendChild(item);
    });
    empty.hidden = devices.length !== 0;
    state.textContent = devices.length === 1 ? '1 interface' : devices.length + ' interfaces';
  }

  function poll() {
    var headers = version === null ? {} : { 'If-None-Match': version };
    // The browser's cache stays out of it: on its own it would ask again with
    // the version it has cached, and the server would hold that first request
    // as a long poll, leaving a reloaded page empty until the list changes.
    fetch('/connected_devices', { headers: headers, cache: 'no-store' })
      .then(function (response) {
        // 304: nothing changed while the request was held; ask again at once.
        if (response.status === 304) {
          return 0;
        }
        // 503: the server holds as many requests as it may; it says when to ask again.
        if (response.status === 503) {
          var seconds = parseInt(response.headers.get('Retry-After'), 10);
          return (seconds > 0 ? seconds : 2) * 1000;
        }
        if (response.status !== 200) {
          return 2000;
        }
        version = response.headers.get('ETag');
        return response.json().then(function (devices) {
          show(devices);
          return 0;
        }, function () {
          state.textContent = 'The list could not be read.';
          return 2000;
        });
      }, function () {
        state.textContent = 'The web server does not answer; trying again.';
        return 2000;
      })
      .then(function (delay) {
        setTimeout(poll, delay);
      });
  }

  poll();
}());
