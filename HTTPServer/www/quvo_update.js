// The "Update firmware" dialog beside each connected interface: it asks once
// for the interface's password (the restart and the upload need it), the
// interface restarts into its USB update mode, the chosen image goes up, and the bar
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
  var passwordRow = document.getElementById('update-password-row');
  var passwordField = document.getElementById('update-password');
  var passwordHeader = 'Unsecure-Auth-QUVO';
  var password = null;  // kept for the page's life once the service took it
  var uid = null;

  function askForPassword(message) {
    password = null;
    passwordRow.hidden = false;
    passwordField.value = '';
    passwordField.focus();
    if (message) {
      phase.textContent = message;
    }
  }

  // A POST that carries the password; a refusal of it asks for it again.
  function post(path, given, body) {
    var headers = {};
    headers[passwordHeader] = given;
    return fetch(path, { method: 'POST', headers: headers, body: body }).then(function (response) {
      if (response.status === 401) {
        var refused = new Error('The interface\'s password is missing or wrong.');
        refused.passwordRefused = true;
        throw refused;
      }
      return response;
    });
  }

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
  function enterUpdateMode(base, given) {
    return text(base + 'servicetype').then(function (type) {
      if (type === 'netiofirmwareupdate') {
        return null;
      }
      show('Restarting the interface...', 0, 0);
      return post(base + 'update/servicetype', given).then(function waitForIt() {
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
    var given = password !== null ? password : passwordField.value;
    if (!given) {
      askForPassword('Enter the interface\'s password first.');
      return;
    }
    var base = '/' + encodeURIComponent(uid) + '/';
    var form = new FormData();
    form.append('image', file.files[0]);
    start.disabled = true;
    var finished = { done: false };
    enterUpdateMode(base, given)
      .then(function () {
        show('Preparing...', 0, 0);
        followProgress(base, finished);
        return post(base + 'update/update', given, form);
      })
      .then(function (response) {
        finished.done = true;
        password = given;
        passwordRow.hidden = true;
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
      }, function (failure) {
        finished.done = true;
        if (failure && failure.passwordRefused) {
          show('', 0, 0);
          askForPassword(failure.message);
          dialog.classList.add('failed');
          return;
        }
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
      passwordRow.hidden = password !== null;
      dialog.showModal();
    });
    return button;
  };

  start.addEventListener('click', update);
  document.getElementById('update-close').addEventListener('click', function () { dialog.close(); });
}());
