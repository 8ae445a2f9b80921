// Placeholder application module: asks the host for the library and shows how many prompts it holds.
export async function invokeCommand(command, args = {}) {
  if (!window.__QUILLCASE__) throw '桥接不可用';
  return window.__QUILLCASE__.invoke(command, args);
}

async function showCount() {
  const count = document.getElementById('promptCount');
  const error = document.getElementById('loadError');
  try {
    const prompts = await invokeCommand('get_all_prompts');
    count.textContent = String(prompts.length);
  } catch (e) {
    count.textContent = '-';
    error.textContent = '加载失败: ' + e;
    error.hidden = false;
  }
}

window.addEventListener('DOMContentLoaded', showCount);

export function loadSaveDialog() {
  return import('./index-BMIEzzn5.js');
}
