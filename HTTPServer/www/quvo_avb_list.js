// Lists the interfaces this computer serves and those found on the network,
// and follows both as they come and go: each list answers at once with a new
// version, or holds the request while the version in "If-None-Match" is still
// current (then 304).
(function () {
  'use strict';

  var state = document.getElementById('state');

  function clear(list) {
    while (list.firstChild) {
      list.removeChild(list.firstChild);
    }
  }

  // An interface waiting in update mode is listed too, but its own pages are
  // gone until it takes an image: its entry says so. Every change of the list
  // brings a new version, so the entries of each version ask anew.
  function showUpdateMode(link, uid) {
    fetch('/' + encodeURIComponent(uid) + '/update/servicetype', { cache: 'no-store' })
      .then(function (response) { return response.ok ? response.text() : ''; })
      .then(function (type) {
        if (type !== 'netiofirmwareupdate') {
          return;
        }
        var notice = document.createElement('span');
        notice.className = 'mode';
        notice.textContent = 'Waits in update mode for a firmware image: "Update firmware" brings it back.';
        link.classList.add('update-mode');
        link.appendChild(notice);
      }, function () {});
  }

  function showConnected(devices) {
    var list = document.getElementById('devices');
    clear(list);
    devices.forEach(function (device) {
      var item = document.createElement('li');
      var link = document.createElement('a');
      // The interface's own pages lie under its identifier.
      link.href = '/' + encodeURIComponent(device.uid) + '/';
      link.textContent = device.uid;
      link.className = 'device';
      link.setAttribute('data-uid', device.uid);
      item.appendChild(link);
      item.appendChild(window.quvoUpdateButton(device.uid));
      list.appendChild(item);
      showUpdateMode(link, device.uid);
    });
    document.getElementById('empty').hidden = devices.length !== 0;
    state.textContent = devices.length === 1 ? '1 interface' : devices.length + ' interfaces';
  }

  // Names and addresses come from whoever announces them on the network: they
  // are shown as text, and only plain web addresses become links.
  function showNetwork(devices) {
    var list = document.getElementById('network');
    clear(list);
    devices.forEach(function (device) {
      var item = document.createElement('li');
      var url = typeof device.url === 'string' ? device.url : '';
      var entry = document.createElement(/^http:\/\//.test(url) ? 'a' : 'span');
      if (entry.tagName === 'A') {
        entry.href = url;
      }
      entry.className = 'network-device';
      entry.setAttribute('data-uid', String(device.uid));
      var title = document.createElement('span');
      title.className = 'name';
      title.textContent = device.name || device.uid;
      var where = document.createElement('span');
      where.className = 'where';
      where.textContent = url;
      entry.appendChild(title);
      entry.appendChild(where);
      item.appendChild(entry);
      list.appendChild(item);
    });
    document.getElementById('network-empty').hidden = devices.length !== 0;
  }

  function follow(path, show, version) {
    var headers = version === null ? {} : { 'If-None-Match': version };
    // The browser's cache stays out of it: on its own it would ask again with
    // the version it has cached, and the server would hold that first request
    // as a long poll, leaving a reloaded page empty until the list changes.
    fetch(path, { headers: headers, cache: 'no-store' })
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
        setTimeout(function () { follow(path, show, version); }, delay);
      });
  }

  follow('/connected_devices', showConnected, null);
  follow('/devices', showNetwork, null);
}());
