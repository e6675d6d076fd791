// The "Update firmware" dialog beside each connected interface: it asks once
// for the interface's password (the update needs it) and sends the chosen
// image. The web server checks the image while the interface still runs (a
// wrong one is refused and the interface goes on playing), restarts it into
// its USB update mode and sends the image; the bar follows the phases to
// "Success" (or the server's message when it fails). The interface stays
// listed throughout, and the dialog names the firmware it comes back with.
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

  // The text of a 200 answer; '' for any other.
  function text(path) {
    return fetch(path, { cache: 'no-store' }).then(function (response) { return response.ok ? response.text() : ''; });
  }

  function wait(milliseconds) {
    return new Promise(function (resolve) { setTimeout(resolve, milliseconds); });
  }

  function show(op, done, total) {
    phase.textContent = op;
    bar.max = total > 0 ? total : 1;
    bar.value = total > 0 ? done : 0;
  }

  // Where the interface is: 'netiodevice' (running), 'netiofirmwareupdate' or 'offline'.
  function mode(base) {
    return text(base + 'update/servicetype');
  }

  // The phases while the upload waits for its answer. Until the interface is
  // in update mode there is no progress: it runs while the image is checked,
  // then restarts.
  function followProgress(base, finished) {
    if (finished.done) {
      return;
    }
    fetch(base + 'update/progress', { cache: 'no-store' })
      .then(function (response) {
        if (response.ok) {
          return response.json();
        }
        return mode(base).then(function (now) {
          return { op: now === 'netiodevice' ? '' : 'Restarting the interface...', done: 0, total: 0 };
        });
      })
      .then(function (progress) {
        if (progress && !finished.done && progress.op) {
          show(progress.op, Number(progress.done), Number(progress.total));
        }
      }, function () {})
      .then(function () { setTimeout(function () { followProgress(base, finished); }, 300); });
  }

  // Once the interface runs again, the firmware it came back with.
  function nameVersion(base) {
    var deadline = Date.now() + 60000;
    return (function waitForIt() {
      return mode(base).then(function (now) {
        if (now === 'netiodevice') {
          return text(base + 'firmware_version').then(function (version) {
            show(version ? 'Success: the interface runs firmware ' + version.trim() + '.'
                         : 'Success: the interface runs its new firmware.', 100, 100);
          });
        }
        if (Date.now() > deadline) {
          show('Success, but the interface has not come back yet.', 100, 100);
          return null;
        }
        return wait(300).then(waitForIt);
      });
    }());
  }

  // The server's reason, and what became of the interface.
  function showRefusal(base, response) {
    return Promise.all([response.text(), mode(base)]).then(function (answers) {
      var where = {
        netiodevice: ' The interface keeps running as it was.',
        netiofirmwareupdate: ' The interface waits in update mode for a good image: choose one and start again.'
      }[answers[1]] || '';
      show((answers[0].replace(/<[^>]*>/g, '').trim() || 'Error') + where, 0, 0);
      dialog.classList.add('failed');
    });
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
    show('Checking the image...', 0, 0);
    followProgress(base, finished);
    post(base + 'update/update', given, form)
      .then(function (response) {
        finished.done = true;
        password = given;
        passwordRow.hidden = true;
        if (response.status === 204) {
          show('Success: the interface restarts with its new firmware...', 100, 100);
          return nameVersion(base);
        }
        return showRefusal(base, response);
      }, function (failure) {
        finished.done = true;
        if (failure && failure.passwordRefused) {
          show('', 0, 0);
          askForPassword(failure.message);
          dialog.classList.add('failed');
          return null;
        }
        throw failure;
      })
      .catch(function () { show('The web server does not answer.', 0, 0); })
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
