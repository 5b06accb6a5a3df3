// A live announcement from this page (docs/talk-protocol.md): the microphone, 20 ms at a time, as
// Opus from WebCodecs' AudioEncoder where the browser has it, else as 16-bit PCM, over the talk
// WebSocket. One Talk object carries one talk; the callbacks say how it goes.
const rate = 48000;
const frameSamples = rate / 50;
const opusConfig = {codec: 'opus', sampleRate: rate, numberOfChannels: 1, bitrate: 32000,
  opus: {format: 'opus', frameDuration: 20000}};
// localStorage 'quorva-talk-codec' = 'pcm' sends PCM even where Opus is at hand (tests, old browsers).
const codecSwitch = 'quorva-talk-codec';

// A message for people (English, with %1 for args: the page translates it).
export class TalkError extends Error {
  constructor(text, ...args) {
    super(text);
    this.args = args;
  }
}

async function useOpus() {
  if (localStorage.getItem(codecSwitch) === 'pcm' || typeof AudioEncoder === 'undefined') return false;
  try {
    return (await AudioEncoder.isConfigSupported(opusConfig)).supported === true;
  } catch {
    return false;
  }
}

function frame(codec, sequence, payload) {
  const bytes = new Uint8Array(12 + payload.length);
  const view = new DataView(bytes.buffer);
  view.setUint8(0, 1);
  view.setUint8(1, codec);
  view.setUint16(2, payload.length);
  view.setUint32(4, sequence >>> 0);
  view.setUint32(8, Math.round(performance.timeOrigin + performance.now()) >>> 0);
  bytes.set(payload, 12);
  return bytes;
}

function pcmBytes(samples) {
  const pcm = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; ++i) pcm[i] = Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767)));
  return new Uint8Array(pcm.buffer);
}

export class Talk {
  // on: {accepted(zones, chimeMs), level(peak, rms), refused(message), ended(reason, message)}
  constructor(on) {
    this.on = on;
    this.sequence = 0;
    this.finished = false;
  }

  // Asks for the microphone and starts the talk (after each zone's own chime when chime is true);
  // throws TalkError with a message for people.
  async start(zones, takeOver = false, chime = false) {
    if (!window.isSecureContext || !navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      throw new TalkError('Talking needs a secure page: open it over HTTPS or on localhost.');
    }
    try {
      this.stream = await navigator.mediaDevices.getUserMedia(
        {audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1}});
    } catch (error) {
      throw new TalkError('The microphone cannot be used: %1', error.message);
    }
    this.opus = await useOpus();
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    this.socket = new WebSocket(`${scheme}://${location.host}/api/v1/talk`);
    this.socket.binaryType = 'arraybuffer';
    this.socket.onopen = () => this.socket.send(JSON.stringify({type: 'start', codec: this.opus ? 'opus' : 'pcm',
      sampleRate: rate, channels: 1, zones, chime, takeOver}));
    this.socket.onmessage = (event) => this.received(event.data);
    this.socket.onclose = () => this.finish('closed', 'The connection to the service closed.');
  }

  // Says stop; what was sent plays out and ended() follows.
  stop() {
    this.stopping = true;
    this.release();
    if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify({type: 'stop'}));
    else this.finish('stopped', '');
  }

  received(text) {
    if (typeof text !== 'string') return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message.type === 'accepted') {
      this.capture().then(() => this.on.accepted(message.zones, Number(message.chimeMs) || 0),
        (error) => { this.stop(); this.finish('error', error.message); });
    } else if (message.type === 'level') {
      this.on.level(Number(message.peak) || 0, Number(message.rms) || 0);
    } else if (message.type === 'refused') {
      this.finished = true;
      this.close();
      this.on.refused(message);
    } else if (message.type === 'ended') {
      this.finish(message.reason, message.message || '');
    }
  }

  // The microphone through the worklet, each 20 ms frame encoded and sent.
  async capture() {
    this.audio = new AudioContext({sampleRate: rate});
    await this.audio.audioWorklet.addModule('talk-worklet.js');
    if (this.stopping || this.finished || !this.audio) {
      this.release();  // stopped while the worklet loaded
      return;
    }
    const source = this.audio.createMediaStreamSource(this.stream);
    this.node = new AudioWorkletNode(this.audio, 'talk-capture', {processorOptions: {frameSamples}});
    if (this.opus) {
      this.encoder = new AudioEncoder({
        output: (chunk) => {
          const payload = new Uint8Array(chunk.byteLength);
          chunk.copyTo(payload);
          this.send(1, payload);
        },
        error: (error) => { this.stop(); this.finish('error', error.message); },
      });
      this.encoder.configure(opusConfig);
    }
    let timestamp = 0;
    this.node.port.onmessage = (event) => {
      const samples = event.data;
      if (!this.encoder) {
        this.send(2, pcmBytes(samples));
        return;
      }
      if (this.encoder.state !== 'configured') return;
      const data = new AudioData({format: 'f32', sampleRate: rate, numberOfFrames: samples.length,
        numberOfChannels: 1, timestamp, data: samples});
      timestamp += 20000;
      this.encoder.encode(data);
      data.close();
    };
    source.connect(this.node);
  }

  send(codec, payload) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN && !this.finished) {
      this.socket.send(frame(codec, this.sequence++, payload));
    }
  }

  // Stops capturing; the socket stays for the answer.
  release() {
    if (this.node) this.node.port.onmessage = null;
    if (this.encoder && this.encoder.state !== 'closed') this.encoder.close();
    if (this.audio) this.audio.close().catch(() => {});
    if (this.stream) this.stream.getTracks().forEach((track) => track.stop());
    this.node = this.encoder = this.audio = this.stream = null;
  }

  close() {
    this.release();
    if (this.socket) {
      this.socket.onclose = null;
      this.socket.close();
    }
  }

  finish(reason, message) {
    if (this.finished) return;
    this.finished = true;
    this.close();
    this.on.ended(reason, message);
  }
}
