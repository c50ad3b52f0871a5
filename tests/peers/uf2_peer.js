// UF2 files read and written by the uf2 package (an implementation of the
// format of its own), for the end-to-end tests.
//
//   node uf2_peer.js decode FILE.uf2
//     one line a block: flags, target address, payload size, block number,
//     block count, family ID (hexadecimal), then the payload's bytes
//   node uf2_peer.js encode OUT.uf2 PAYLOAD FAMILY ADDRESS:FILE...
//     the files' bytes at their addresses (hexadecimal), in blocks of PAYLOAD
//     bytes (the last of each file shorter), FAMILY 0 for none
'use strict';
const fs = require('fs');
const { decodeBlock, encodeBlock, blockSize, UF2Flags } = require('uf2');

const hex = (n, digits) => n.toString(16).toUpperCase().padStart(digits, '0');
const [mode, ...args] = process.argv.slice(2);
if (mode === 'decode') {
  const bytes = fs.readFileSync(args[0]);
  if (bytes.length % blockSize) throw new Error('not whole blocks');
  const lines = [];
  for (let at = 0; at < bytes.length; at += blockSize) {
    const b = decodeBlock(new Uint8Array(bytes.subarray(at, at + blockSize)));
    lines.push([hex(b.flags, 8), hex(b.flashAddress, 8), b.payload.length, b.blockNumber, b.totalBlocks,
      hex(b.boardFamily, 8), Buffer.from(b.payload).toString('hex').toUpperCase()].join(' '));
  }
  process.stdout.write(lines.join('\n') + '\n');
} else if (mode === 'encode') {
  const [out, payloadText, familyText, ...parts] = args;
  const payload = Number(payloadText), family = parseInt(familyText, 16);
  const pieces = [];
  for (const part of parts) {
    const colon = part.indexOf(':');
    const address = parseInt(part.slice(0, colon), 16);
    const data = fs.readFileSync(part.slice(colon + 1));
    for (let k = 0; k < data.length; k += payload)
      pieces.push({ address: address + k, bytes: data.subarray(k, k + payload) });
  }
  const file = new Uint8Array(pieces.length * blockSize);
  pieces.forEach((p, i) => encodeBlock({
    flags: family ? UF2Flags.familyIDPresent : 0, flashAddress: p.address, payload: new Uint8Array(p.bytes),
    blockNumber: i, totalBlocks: pieces.length, boardFamily: family,
  }, file, i * blockSize));
  fs.writeFileSync(out, file);
} else {
  throw new Error('usage: uf2_peer.js decode FILE | encode OUT PAYLOAD FAMILY ADDRESS:FILE...');
}
