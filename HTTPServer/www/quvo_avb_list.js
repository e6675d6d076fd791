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
    var request = new XMLHttpRequest();
    request.open('GET', '/connected_devices');
    if (version !== null) {
      request.setRequestHeader('If-None-Match', version);
    }
    request.onload = function () {
      if (request.status === 200) {
        version = request.getResponseHeader('ETag');
        try {
          show(JSON.parse(request.responseText));
        } catch (error) {
          state.textContent = 'The list could not be read.';
        }
      }
      // 304: nothing changed while the request was held; ask again at once.
      setTimeout(poll, request.status === 200 || request.status === 304 ? 0 : 2000);
    };
    request.onerror = function () {
      state.textContent = 'The web server does not answer; trying again.';
      setTimeout(poll, 2000);
    };
    request.send();
  }

  poll();
}());
