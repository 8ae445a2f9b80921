import { invokeCommand } from './index-CUwnNE3Q.js';
export function save(options = {}) { return invokeCommand('plugin:dialog|save', { options }); }
