// Save-dialog module: asks the host's dialog plugin for a path to save to.
import { invokeCommand } from './index-CUwnNE3Q.js';

// Resolves with the chosen path, or null when the user cancels the dialog.
export async function save(options = {}) {
  return invokeCommand('plugin:dialog|save', { options: Object.freeze(options) });
}
