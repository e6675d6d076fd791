// The "Update firmware" dialog beside each connected interface: the interface
// restarts into its USB update mode, the chosen image goes up, and the bar
// follows the update's phases from "Preparing..." to "Success" (or the
// server's message when it fails). The interface stays listed throughout and
// comes back with its new firmware.
(function () {
  'use strict';

  var dialog = document.getElementById('update-dialog');
  var title = document.getElementById('update-title');
  var file = document.getElementById('update-file');
  var start = document.getElementById('update-start');
  var bar = document.getElementById('update-progress');
  var phase = document.getElementById('update-phase');
  var uid = null;

  function text(path) {
    return fetch(path, { cache: 'no-store' }).then(function (response) { return response.text(); });
  }

  function wait(milliseconds) {
    return new Promise(function (resolve) { setTimeout(resolve, milliseconds); });
  }

  function show(op, done, total) {
    phase.textContent = op;
    bar.max = total > 0 ? total : 1;
    bar.value = total > 0 ? done : 0;
  }

  // Restarts the interface into update mode unless it is there already.
  function enterUpdateMode(base) {
    return text(base + 'servicetype').then(function (type) {
      if (type === 'netiofirmwareupdate') {
        return null;
      }
      show('Restarting the interface...', 0, 0);
      return fetch(base + 'update/servicetype', { method: 'POST' }).then(function waitForIt() {
        return wait(300).then(function () { return text(base + 'servicetype'); }).then(function (now) {
          return now === 'netiofirmwareupdate' ? null : waitForIt();
        });
      });
    });
  }

  function followProgress(base, finished) {
    if (finished.done) {
      return;
    }
    fetch(base + 'update/progress', { cache: 'no-store' })
      .then(function (response) { return response.ok ? response.json() : null; })
      .then(function (progress) {
        if (progress && !finished.done && progress.op) {
          show(progress.op, Number(progress.done), Number(progress.total));
        }
      }, function () {})
      .then(function () { setTimeout(function () { followProgress(base, finished); }, 300); });
  }

  function update() {
    if (!uid || !file.files.length) {
      phase.textContent = 'Choose an image file first.';
      return;
    }
    var base = '/' + encodeURIComponent(uid) + '/';
    var form = new FormData();
    form.append('image', file.files[0]);
    start.disabled = true;
    var finished = { done: false };
    enterUpdateMode(base)
      .then(function () {
        show('Preparing...', 0, 0);
        followProgress(base, finished);
        return fetch(base + 'update/update', { method: 'POST', body: form });
      })
      .then(function (response) {
        finished.done = true;
        if (response.status === 204) {
          show('Success', 100, 100);
          return null;
        }
        // The interface stays in update mode after a refused image; its own
        // pages are gone until an image it takes brings it back.
        return response.text().then(function (message) {
          show((message.replace(/<[^>]*>/g, '').trim() || 'Error') +
               ' The interface waits in update mode for a good image: choose one and start again.', 0, 0);
          dialog.classList.add('failed');
        });
      }, function () {
        finished.done = true;
        show('The web server does not answer.', 0, 0);
      })
      .then(function () { start.disabled = false; });
  }

  // Called by the list for each interface it shows.
  window.quvoUpdateButton = function (deviceUid) {
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'update';
    button.textContent = 'Update firmware';
    button.setAttribute('data-uid', deviceUid);
    button.addEventListener('click', function () {
      uid = deviceUid;
      title.textContent = 'Update firmware of ' + deviceUid;
      file.value = '';
      dialog.classList.remove('failed');
      show('', 0, 0);
      dialog.showModal();
    });
    return button;
  };

  start.addEventListener('click', update);
  document.getElementById('update-close').addEventListener('click', function () { dialog.close(); });
}());
