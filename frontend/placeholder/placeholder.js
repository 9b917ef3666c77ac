// Shows that the window's bridge works: a command's answer, an event sent
// through the window and back, and the error of a command that does not
// exist. What arrived is shown on the page and written to the app log.

const { invoke, listen } = window.vorelle;
const checks = document.getElementById('checks');

function show(label, text, ok) {
  const item = document.createElement('li');
  item.textContent = `${label}: ${text}`;
  item.className = ok ? 'ok' : 'failed';
  checks.appendChild(item);
}

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, value: String(error) };
  }
}

async function main() {
  const version = await settle(invoke('plugin:app|version'));
  document.getElementById('version').textContent = version.ok ? `Version ${version.value}` : version.value;

  const answer = await settle(invoke('get_app_config'));
  show('get_app_config answered', JSON.stringify(answer.value), answer.ok);

  let received;
  const arrived = new Promise((resolve) => { received = resolve; });
  const stop = await listen('placeholder-check', (event) => received(event.payload));
  await invoke('plugin:event|emit', { event: 'placeholder-check', payload: { from: 'placeholder' } });
  const payload = await arrived;
  stop();
  show('event "placeholder-check" arrived with', JSON.stringify(payload), true);

  const unknown = await settle(invoke('placeholder_unknown_command'));
  show('an unknown command is refused', unknown.value, !unknown.ok);

  await invoke('write_app_log', {
    message: `[placeholder] answer ${JSON.stringify(answer.value)} event ${JSON.stringify(payload)}` +
      ` error ${unknown.value}`,
  });
}

main().catch((error) => show('the bridge check stopped', String(error), false));
