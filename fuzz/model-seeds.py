#!/usr/bin/python3
"""Writes the seed inputs of fuzz/ModelBlocksFuzz.cpp into fuzz/corpus/model.

Each seed is one byte that picks the reader (the case numbers of the target)
followed by a block or text written here from the block rules, so that the
fuzzer starts from inputs that get past every reader's required keys. Run it
again after a reader changes its keys.
"""
import base64
import os
import struct
import zlib

INTEGER, INT64, DOUBLE, DATETIME, BOOLEAN, STRING, BYTES, SINGLE = 1, 3, 4, 5, 6, 8, 9, 10


def block(params):
    out = bytearray([1]) + struct.pack('<i', len(params))
    for name, kind, data in params:
        raw = name.encode('cp1252')
        out += bytes([len(raw)]) + raw + bytes([kind]) + struct.pack('<I', len(data)) + data
    return bytes(out)


def i32(v): return struct.pack('<i', v)
def i64(v): return struct.pack('<q', v)
def f32(v): return struct.pack('<f', v)
def f64(v): return struct.pack('<d', v)
def s(v): return v.encode('utf-8')
def b(v): return bytes([1 if v else 0])


def packed(items):
    return ''.join('%d-%s' % (len(i), i) for i in items if i)


def item(key, value): return key + ':' + value


duid = bytes(range(16))
actions = block([('Actions', BYTES, block([('Count', INTEGER, i32(1)),
                                          ('Item1', BYTES, block([('ActionType', STRING, s('SHOW_OBJECTS')),
                                                                  ('ActionData', BYTES, block([('Objects', STRING, s('c'))])),
                                                                  ('Schedule', BYTES, b'')]))])),
                 ('ReceiversUserGroups', STRING, s('g')), ('ReceiversUsers', STRING, s('u'))])
legacy_actions = packed([
    item('EM', packed(['AT:1', 'DGR:g', 'DME:m', 'ACIA:1', 'ACIC:c', 'SMS:1', item('AG', packed(['SG:1', 'DM:2']))])),
    item('IM', packed(['AT:1', 'DCA:c'])),
    item('SM', packed(['AT:1', 'DID:7', 'DDR:3'])),
    item('ME', packed(['AT:1', 'DME:m'])),
    item('SC', packed(['AT:1', 'DSO:1'])),
    item('PR', packed(['AT:1', item('DPR', packed(['CO:2', item('REG0', packed(['CAM:c', 'ID:1'])),
                                                   item('REG1', packed(['CAM:d', 'ID:2']))]))])),
    item('SA', packed(['AT:1', item('DSA', packed(['CO:2', item('REG0', packed(['CAM:c', 'ID:1'])),
                                                   item('REG1', packed(['NO:n', 'TP:1', 'ID:2']))]))])),
    item('HR', packed(['AT:1', 'DMT:1', 'DUR:u', 'DUS:a', 'DPW:p', 'DDT:d'])),
    item('TI', packed(['AT:1', 'DTI:t'])),
    item('AR', packed(['UGR:g', 'USR:u'])),
])
system_object = block([('ObjectType', INTEGER, i32(22)), ('ObjectDUID', BYTES, duid), ('ObjectName', STRING, s('G')),
                       ('ObjectDescription', STRING, s('')), ('ObjectGroup', BYTES, duid), ('ObjectData', BYTES, b'x')])
object_list = block([('CO', INTEGER, i32(1)), ('REC0', BYTES, system_object)])
event = block([('DID', BYTES, duid), ('NAM', STRING, s('Motion')), ('TYP', INTEGER, i32(7)),
               ('IDE', STRING, s('i')), ('DTA', STRING, s('1-a2-bc'))])
event_object = block([('DUID', BYTES, duid), ('Name', STRING, s('o')), ('Description', STRING, s('')),
                      ('ObjType', INTEGER, i32(1))])


def part(extra=()):
    return block([('Active', BOOLEAN, b(True)), ('Data', BYTES, block([]))] + list(extra))


notification = block([
    ('Event', BYTES, block([('Data', BYTES, event), ('Obj', BYTES, event_object), ('ID', INTEGER, i32(1)),
                            ('Timestamp', DATETIME, f64(45000.5)), ('Msg', STRING, s('m'))])),
    ('ShowObjects', BYTES, part()), ('ShowPlaybackLoop', BYTES, part()),
    ('ShowSnapshots', BYTES, part([('Snapshots', BYTES, b'jpg')])),
    ('PlaySound', BYTES, part([('SoundData', BYTES, b'wav')])),
    ('ShowMessage', BYTES, part()), ('RequestAck', BYTES, part()),
])
io_device = [('GNO', STRING, s('Box')), ('GNE', INTEGER, i32(6)), ('GNS', INTEGER, i32(6)), ('GIP', STRING, s('h')),
             ('GPT', INTEGER, i32(502)), ('GUS', STRING, s('16-EV1:9HMN3X4muw==')), ('GSE', STRING, s('p')),
             ('GSL', BOOLEAN, b(True)), ('GAT', BOOLEAN, b(True)), ('GLA', SINGLE, f32(1.5)), ('GLO', SINGLE, f32(2.5)),
             ('IOE', STRING, s('e')), ('IOP', INTEGER, i32(200)), ('IOT', INTEGER, i32(1000)),
             ('VPTDigitalPortCount', INTEGER, i32(2)), ('VPTDigitalPortState', INTEGER, i32(0)),
             ('EFFT', INTEGER, i32(60)), ('SEV', BYTES, b'\x01')]
status = block([('Name', STRING, s('Box')), ('Description', STRING, s('')), ('Model', STRING, s('m')),
                ('Working', BOOLEAN, b(True)), ('IPAddress', STRING, s('h')), ('ActiveTime', INT64, i64(1)),
                ('InactivityTime', INT64, i64(2)), ('IOPort0', STRING, s('0')), ('IOPort1', STRING, s('1')),
                ('IOPort2', STRING, s('0')), ('SchedulingState', INTEGER, i32(1))])
monitor = block([('Active', BOOLEAN, b(True)), ('Name', STRING, s('Main')), ('Port', INTEGER, i32(8600)),
                 ('FailoverActions', BYTES, actions), ('Latitude', SINGLE, f32(1)), ('Longitude', SINGLE, f32(2))])
audit = block([('DateTime', DOUBLE, f64(45000)), ('User', STRING, s('ana')), ('Event', STRING, s('aeLogin')),
               ('ObjectType', STRING, s('aoUser')), ('Category', STRING, s('acUserAction'))])
driver = block([('DriverType', INTEGER, i32(3)), ('ExtraParametersCO', INTEGER, i32(1)),
                ('ExtraParametersREC0', BYTES, block([('Parameter', STRING, s('k')), ('Value', STRING, s('v'))]))])

seeds = {
    'system-object-list': (1, object_list),
    'get-system-objects': (2, block([('DTA', INTEGER, i32(1)), ('CO', INTEGER, i32(2)), ('RID', BYTES, duid),
                                     ('QRT', INTEGER, i32(0)), ('REC0', INTEGER, i32(1)), ('REC1', INTEGER, i32(3))])),
    'system-object-reply': (3, block([('RequestID', BYTES, duid), ('Objects', BYTES, zlib.compress(object_list)),
                                      ('RegistrationError', INTEGER, i32(0))])),
    'event-actions': (4, actions),
    'legacy-actions-full': (5, legacy_actions.encode('utf-8')),
    'send-email': (7, block([('EmailGroup', STRING, s('g')), ('AttachCameraImage', BOOLEAN, b(True)),
                             ('Playback', BYTES, block([('AddPlaybackLink', BOOLEAN, b(False)),
                                                        ('CustomServer', BYTES, block([('Port', INTEGER, i32(1))]))])),
                             ('SMSType', INTEGER, i32(1))])),
    'play-sound-older': (8, block([('SoundIndex', INTEGER, i32(12)), ('PlayTime', INTEGER, i32(3))])),
    'presets': (9, block([('Presets', BYTES, block([('Count', INTEGER, i32(1)),
                                                    ('Item1', BYTES, block([('Camera', STRING, s('c')),
                                                                            ('Preset', INTEGER, i32(2))]))]))])),
    'event-array': (11, block([('CO', INTEGER, i32(2)), ('REC0', BYTES, event), ('REC1', BYTES, event)])),
    'notification': (12, notification),
    'legacy-events-full': (13, packed(['CO:2', item('EV1', packed(['NO:Gate', 'DE:d', item('AC', legacy_actions)])),
                                       item('EV2', packed(['NO:Door']))]).encode('utf-8')),
    'parameter-drivers': (15, block([('CO', INTEGER, i32(1)), ('REC0', BYTES, driver)])),
    'io-device': (16, block(io_device + [('EFEA', BYTES, actions), ('CREV', BYTES, actions)])),
    'io-device-older-actions': (16, block(io_device + [('EFA', STRING, s(legacy_actions)),
                                                       ('CREV', STRING, s(legacy_actions))])),
    'io-status': (17, block([('Status', BYTES, block([('CO', INTEGER, i32(1)), ('REC0', BYTES, status)]))])),
    'failover-monitor': (18, monitor),
    'started-monitoring': (19, block([('ServerID', STRING, s('S')), ('Auth', STRING, s('a')),
                                      ('Objects', BYTES, zlib.compress(object_list))])),
    'audit-search-data': (20, block([('ServerID', STRING, s('S')),
                                     ('List', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)),
                                                                          ('REC0', BYTES, audit)])))])),
    'event-list': (21, block([('Events', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)), ('REC0', BYTES, event)])))])),
    'update-monitor': (23, block([('CO', INTEGER, i32(1)), ('REC0', INTEGER, i32(6)), ('GroupType', INTEGER, i32(22)),
                                  ('Groups', BYTES, zlib.compress(block([('CO', INTEGER, i32(0))]))),
                                  ('Data', BYTES, notification)])),
}

# The readers of cameras, playback, the mobile camera server, users, audio,
# relay and client object status (picks 24 to 43; the high bit inflates first
# where a reader takes a compressed text).
camera = block([('GeneralName', STRING, s('Gate')), ('GeneralDUID', BYTES, duid),
                ('GeneralConnectionExtraPortsCO', INTEGER, i32(1)),
                ('GeneralConnectionExtraPortsREC0', BYTES, block([('Active', BOOLEAN, b(True)),
                                                                   ('PortType', STRING, s('RTSP')),
                                                                   ('Port', INTEGER, i32(554))])),
                ('GeneralConnectionUsername', STRING, s('16-EV1:9HMN3X4muw==')),
                ('StreamingVisualizationRelay', BOOLEAN, b(False)),
                ('PTZJoystickPanScaleMin', INTEGER, i32(-5)),
                ('EventsManualEvents', STRING, s(packed(['CO:1', item('EV1', packed(['NO:Gate']))]))),
                ('EventsCommunicationFailureEventActionsActions', BYTES, b''),
                ('ExtraParametersExtraParametersCO', INTEGER, i32(1)), ('REC0', BYTES, driver)])
camera_status = block([('NA', STRING, s('Gate')), ('WO', BOOLEAN, b(True)), ('AT', INT64, i64(5)),
                       ('IOP0', STRING, s('a')), ('RD', SINGLE, f32(1.5))])
ptz = [('PTZHome', INTEGER, i32(2)), ('PTZJoystickDelay', INTEGER, i32(100))]
connection = block([('NAM', STRING, s('Gate')), ('VPT', INTEGER, i32(554)), ('PRT', INTEGER, i32(80)),
                    ('EXP', BYTES, block([('CO', INTEGER, i32(0))])), ('PWD', STRING, s('p')),
                    ('TMO', 2, struct.pack('<I', 5000)), ('TPT', INTEGER, i32(2)),
                    ('PFE', BYTES, block([('Name', STRING, s('Alta')),
                                          ('Video', BYTES, block([('Compression', STRING, s('vcH264'))]))]))] + ptz +
                   [('APT', INTEGER, i32(1)), ('LPT', INTEGER, i32(2)), ('LID', STRING, s('l')),
                    ('EPM', BYTES, block([('CO', INTEGER, i32(0))]))])
recording_item = block([('TP', INTEGER, i32(1)), ('MK', INTEGER, i32(0)), ('FT', INTEGER, i32(300)),
                        ('ST', DATETIME, f64(45000.1)), ('ET', DATETIME, f64(45000.2))])
timeline = block([('CO', INTEGER, i32(3)), ('REC1', BYTES, recording_item), ('REC3', BYTES, recording_item)])
days = block([('CAMERA', STRING, s('Gate')), ('COUNT', INTEGER, i32(2)), ('RecordingDays0', DATETIME, f64(45000)),
              ('RecordingDays1', DATETIME, f64(45001))])
mcs_config = block([('General', BYTES, block([('AdminPassword', STRING, s('a')), ('SaveAdminPassword', STRING, s('True'))])),
                    ('Network', BYTES, block([('AdminPort', INTEGER, i32(1)), ('HTTPPort', INTEGER, i32(2)),
                                              ('StreamPort', INTEGER, i32(3)),
                                              ('SSL', BYTES, block([('AdminPort', INTEGER, i32(4)),
                                                                    ('HTTPPort', INTEGER, i32(5)),
                                                                    ('StreamPort', INTEGER, i32(6)),
                                                                    ('MinVersion', STRING, s('sslVerTLS1_2'))]))])),
                    ('Streaming', BYTES, block([])), ('Advanced', BYTES, block([]))])
connection_info = block([('ID', INTEGER, i32(1)), ('Device', STRING, s('phone')), ('Traffic', INTEGER, i32(2)),
                         ('ConnectionTime', INTEGER, i32(3))])
user = block([('Usuario', STRING, s('ana')), ('Senha', STRING, s('x')), ('UserType', STRING, s('utSentrova')),
              ('LoginOptions', BYTES, block([('BlockAccountOnInvalidPass', BYTES,
                                              block([('Activate', STRING, s('True')), ('Attempts', INTEGER, i32(3))]))])),
              ('ContaExpiracao', BYTES, block([('Expira', STRING, s('True')), ('DataExpiracao', DOUBLE, f64(45000))])),
              ('Direitos', BYTES, block([('CamerasConfig', STRING, s('True'))])),
              ('Recursos', BYTES, block([('Inactivity', BYTES, block([('InactivityTime', INTEGER, i32(5))]))])),
              ('Policies', BYTES, block([('PTZ', BYTES, block([('LockPriority', INTEGER, i32(1))]))]))])
rights = packed(['CO:2', item('REC1', packed(['RT:11', 'OD:X', 'ON:Cam'])), item('REC2', packed(['RT:1', 'OD:Y']))])
extended = block([('User', STRING, s('ana')), ('Groups', STRING, s('ops')),
                  ('SystemObjectsRights', STRING, s(base64.b64encode(zlib.compress(rights.encode())).decode()))])
group_item = block([('Name', STRING, s('Lobby')), ('Description', STRING, s('d')), ('Devices', BYTES, b'\x01')])
seeds.update({
    'camera': (24, camera),
    'camera-status': (25, camera_status),
    'set-cameras': (26, block([('Cameras', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)), ('REC0', BYTES, camera)]))),
                               ('CustomAuditMsg', STRING, s('m'))])),
    'cameras-status': (27, block([(n, INTEGER, i32(1)) for n in (
        'TotalActivated', 'TotalDeactivated', 'TotalWorking', 'TotalConfiguredToRecord', 'TotalWrittingToDisk',
        'TotalFPS', 'TotalFPSRecording', 'HighestRecordingBuffer', 'ReceivedBPS', 'RecordedBPS')] +
        [('Cameras', BYTES, block([('CO', INTEGER, i32(1)), ('REC0', BYTES, camera_status)]))])),
    'camera-connection': (28, connection),
    'live-view-events': (29 | 0x80, packed(['CO:2', item('EV1', packed(['NO:Gate', 'DE:d'])),
                                             item('EV2', packed(['NO:Door']))]).encode('utf-8')),
    'timeline': (30, timeline),
    'timeline-compressed': (30 | 0x80, zlib.compress(timeline)),
    'available-days': (31, days),
    'export-end': (32, block([('Cameras', BYTES, block([('Count', INTEGER, i32(1)), ('Item0', STRING, s('Gate'))])),
                              ('RangeStart', DATETIME, f64(1)), ('RangeEnd', DATETIME, f64(2)),
                              ('ExportPath', STRING, s('/x')), ('ExportSize', INT64, i64(9))])),
    'mcs-config': (33, mcs_config),
    'mcs-status': (34, block([('Status', BYTES, block([('DeviceConnections', INTEGER, i32(1)),
                                                       ('DeviceTraffic', INTEGER, i32(2))])),
                              ('DeviceConnections', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)),
                                                                                ('REC0', BYTES, connection_info)])))])),
    'user': (35, user),
    'rights-text': (37, rights.encode('utf-8')),
    'extended-user': (38, extended),
    'user-list': (39, block([('Users', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)), ('REC0', BYTES, user)]))),
                             ('Error', INTEGER, i32(0)), ('RegistrationError', INTEGER, i32(0)), ('Data', BYTES, user)])),
    'audio-groups': (40, block([('List', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)), ('REC0', BYTES, group_item)])))])),
    'relay-audio': (41, block([('Info', BYTES, block([('Channels', INTEGER, i32(1)), ('SamplesPerSecond', INTEGER, i32(8000)),
                                                      ('BitsPerSample', INTEGER, i32(16))])),
                               ('Data', BYTES, bytes(range(32))), ('Timestamp', DATETIME, f64(45000)),
                               ('Cameras', STRING, s('Gate'))])),
    'client-object-status': (42, block([('List', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)), ('REC0', BYTES, block([
        ('ObjectType', STRING, s('soCamera')), ('ObjectName', STRING, s('Gate')), ('ObjectStatus', INTEGER, i32(2))]))])))])),
})

# Recognition: plate records, engine settings, server information, the
# configuration records and the plate-bridge and configuration commands
# (picks 44 to 56; the high bit of 54 picks the uncompressed zone answer).
def coords(v): return block([(k, INTEGER, i32(v)) for k in ('X1', 'Y1', 'X2', 'Y2', 'X3', 'Y3', 'X4', 'Y4')])


plate_char = block([('CRD', BYTES, coords(1)), ('BCK', INTEGER, i32(2)), ('CLR', INTEGER, i32(3)),
                    ('COD', INTEGER, i32(65)), ('CNF', INTEGER, i32(90))])
metadata = block([('LicensePlate', STRING, s('ABC1D23')), ('CRD', BYTES, coords(4)), ('BCK', INTEGER, i32(-1)),
                  ('CHR', BYTES, block([('CO', INTEGER, i32(1)), ('CHR1', BYTES, plate_char)])),
                  ('VCD', BYTES, coords(9)), ('MAN', STRING, s('VW')), ('MANC', SINGLE, f32(0.5)),
                  ('VCO', INTEGER, i32(7)), ('VCOC', SINGLE, f32(0.25))])
# A 1x1 baseline JPEG is not needed: an empty picture is a record without one.
plate = block([('DateTime', DATETIME, f64(45000)), ('JPEGData', BYTES, b''), ('LicensePlate', STRING, s('ABC1D23')),
               ('Metadata', BYTES, metadata), ('EngineProperties', BYTES, block([('AnalyzePlateColors', STRING, s('True'))]))])
engine = block([('SNS', BYTES, block([('SNT', INTEGER, i32(1)), ('EVT', BYTES, block([('CO', INTEGER, i32(0))]))])),
                ('IMG', BYTES, block([('RSZ', BYTES, block([('WID', INTEGER, i32(640))])),
                                      ('ROI', BYTES, block([('ACT', BOOLEAN, b(True)), ('CRP', BYTES, block([
                                          ('RWI', INTEGER, i32(640)), ('RCT', BYTES, block([(k, INTEGER, i32(1)) for k in (
                                              'Left', 'Top', 'Right', 'Bottom')]))]))]))])),
                ('OPT', BYTES, block([('RLP', BYTES, block([('RTT', INTEGER, i32(30))]))])),
                ('PAT', BYTES, block([('CMK', STRING, s('LLLNLNN'))])),
                ('OpenALPRData', BYTES, block([('ClassifyVehicle', STRING, s('True'))]))])
usage = block([(n, INTEGER, i32(1)) for n in ('GlobalCPU', 'UsedSystemMemory', 'UsedGlobalMemory', 'PhysicalMemory',
                                              'TotalConnections', 'TotalClients')] +
              [('InputTraffic', INT64, i64(1)), ('OutputTraffic', INT64, i64(2))])
server_info = block([('Version', BYTES, block([('Version', STRING, s('7.4'))])), ('UpTime', 2, struct.pack('<I', 9)),
                     ('LocalDateTime', DATETIME, f64(1)), ('UTCDateTime', DATETIME, f64(1)),
                     ('ServerType', INTEGER, i32(1)), ('Usage', BYTES, usage),
                     ('Archiving', BYTES, block([('InProgress', STRING, s('False'))])),
                     ('DatabaseStatus', STRING, s('ok'))])
db_read = block([('Code', INTEGER, i32(1)), ('DateTime', DATETIME, f64(1)), ('LicensePlate', STRING, s('ABC')),
                 ('PlateColor', INTEGER, i32(0)), ('BackgroundColor', INTEGER, i32(0)), ('Latitude', SINGLE, f32(1)),
                 ('Longitude', SINGLE, f32(2)), ('Speed', INTEGER, i32(3)), ('VehicleColor', INTEGER, i32(4))])
plate_data = block([('LicensePlate', STRING, s('ABC')), ('ExpirationStartDate', DOUBLE, f64(1)),
                    ('ExpirationEndDate', DOUBLE, f64(2))])
strings = block([('Count', INTEGER, i32(1)), ('Item0', STRING, s('VIP'))])
event = block([('Name', STRING, s('E')), ('LPRLists', BYTES, strings), ('Activate', BOOLEAN, b(True)),
               ('Platewise', BYTES, block([('Expression', STRING, s('x'))]))])
group = block([('Name', STRING, s('G')), ('Description', STRING, s('d')), ('CategoryCount', INTEGER, i32(1)),
               ('Category0', BYTES, block([('ID', STRING, s('1')), ('Value', STRING, s('v')),
                                           ('AdvancedPlateCodeStartPos', INTEGER, i32(2))]))])
movement = block([('DateTime', DOUBLE, f64(1)), ('LPRRecordNumber', INTEGER, i32(1)),
                  ('CameraLatitude', SINGLE, f32(1)), ('CameraLongitude', SINGLE, f32(2))])
stay = block([('RecordINCode', INTEGER, i32(1)), ('LicensePlate', STRING, s('abc1')), ('Reason', STRING, s('hrNormalOpen')),
              ('RecordIN', BYTES, movement), ('RecordOUT', BYTES, movement)])
zones = block([('CO', INTEGER, i32(1)), ('REC0', BYTES, stay)])
monitor = block([('DateTime', DOUBLE, f64(1)), ('RecordCode', INTEGER, i32(1)), ('PlateColor', INTEGER, i32(0)),
                 ('BackgroundColor', INTEGER, i32(0)), ('Speed', DOUBLE, f64(3)), ('VehicleColor', INTEGER, i32(0)),
                 ('PlateListsCount', INTEGER, i32(1)), ('PlateList0', BYTES, block([('Key', STRING, s('VIP')),
                                                                                     ('Value', INTEGER, i32(1))]))])
field = [('0Fields0FieldName', STRING, s('Host')), ('0Fields0FieldType', INTEGER, i32(5)),
         ('0Fields0FieldMinValue', INTEGER, i32(0)), ('0Fields0FieldMaxValue', INTEGER, i32(9)),
         ('0Fields0FieldOptions', STRING, s('A,B'))]
services = block([('Count', INTEGER, i32(1)), ('0ServiceType', STRING, s('stONE')), ('0FieldsCount', INTEGER, i32(1))] +
                 field + [('0CamerasCount', INTEGER, i32(0))])
config = block([('ServiceDUID', BYTES, duid), ('FieldsCount', INTEGER, i32(1)),
                ('Fields0', BYTES, block([('Key', STRING, s('k'))])), ('LPRConfigsCount', INTEGER, i32(1)),
                ('LPRConfigs0LPRConfig', STRING, s('Gate')), ('LPRConfigs0FieldsCount', INTEGER, i32(0))])
seeds.update({
    'plate-metadata': (44, metadata),
    'plate-record': (45, plate),
    'engine-settings': (46, engine),
    'server-info': (47, server_info),
    'server-info-command': (47, block([('Info', BYTES, server_info),
                                       ('SlaveConnections', BYTES, zlib.compress(block([('CO', INTEGER, i32(0))])))])),
    'stored-read': (48, db_read),
    'plate-list': (48, block([('NA', STRING, s('VIP')), ('CR', INTEGER, i32(65280)), ('LP', BYTES, strings)])),
    'lpr-configuration': (49, block([('Name', STRING, s('Gate')), ('ProcessingType', STRING, s('lpServer')),
                                     ('EdgeServerData', BYTES, block([('User', STRING, s('16-EV1:9HMN3X4muw=='))]))])),
    'plate-event': (50, event),
    'category-group': (50, group),
    'live-read': (51, monitor),
    'zones': (52, zones),
    'bridge-services': (53, services),
    'bridge-config': (53, config),
    'zone-answer': (54, block([('SubscribeResult', INTEGER, i32(0)), ('PlateList', BYTES, zlib.compress(zones)),
                               ('List', BYTES, zlib.compress(block([('CO', INTEGER, i32(0))]))),
                               ('Data', BYTES, zlib.compress(event))])),
    'zone-group-answer': (54 | 0x80, block([('SubscribeResult', INTEGER, i32(1)), ('PlateList', BYTES, zones)])),
    'query-answer': (55, block([('ServerID', STRING, s('S')), ('Data', BYTES, db_read), ('PlateData', BYTES, plate_data),
                                ('RegistrationError', INTEGER, i32(0)), ('LPRLists', BYTES, strings)])),
    'bridge-lists': (56, block([('Data', BYTES, block([('CO', INTEGER, i32(1)), ('REC0', BYTES, config)])),
                                ('StatusList', BYTES, block([('CO', INTEGER, i32(0))]))])),
})


# Analytics.
CARDINAL = 2
def rect_bytes(l, t, r, bt): return struct.pack('<iiii', l, t, r, bt)
def rect_block(l, t, r, bt):
    return block([('Left', INTEGER, i32(l)), ('Top', INTEGER, i32(t)), ('Right', INTEGER, i32(r)), ('Bottom', INTEGER, i32(bt))])
speed = block([('PropertyType', INTEGER, i32(0)),
               ('Data', BYTES, block([('Speed', INTEGER, i32(4)), ('UnitSystem', INTEGER, i32(0)), ('Value', STRING, s('4'))]))])
older_speed = block([('PropertyType', INTEGER, i32(1)),
                     ('Data', BYTES, block([('Speed', INTEGER, i32(4)), ('UnitSystem', INTEGER, i32(0))]))])
colour = block([('PropertyType', INTEGER, i32(6)),
                ('Data', BYTES, block([('Color', CARDINAL, i32(255)), ('Proportion', SINGLE, f32(0.5)),
                                       ('Description', STRING, s('red'))]))])
properties = block([('CO', INTEGER, i32(2)), ('REC0', BYTES, speed), ('REC1', BYTES, colour)])
legacy_points = block([('CO', INTEGER, i32(2)), ('PT1', BYTES, block([('X', INTEGER, i32(1)), ('Y', INTEGER, i32(2))])),
                       ('PT2', BYTES, block([('X', INTEGER, i32(3)), ('Y', INTEGER, i32(4))]))])
analytics_object = block([('ID', STRING, s('p1')), ('Rect', BYTES, rect_bytes(1, 2, 3, 4)), ('CustomColor', INTEGER, i32(-1)),
                          ('Alarmed', BOOLEAN, b(True)), ('Trail_v2', BYTES, rect_bytes(1, 2, 3, 4)),
                          ('Properties', BYTES, properties)])
older_object = block([('ID', INTEGER, i32(17)), ('Position', BYTES, rect_block(1, 2, 3, 4)), ('Trail', BYTES, legacy_points),
                      ('Properties', BYTES, block([('CO', INTEGER, i32(1)), ('REC0', BYTES, older_speed)])),
                      ('CalibratedSpeed', STRING, s('3')), ('ClassificationStatus', STRING, s('1')),
                      ('ClassificationName', STRING, s('Person'))])
objects = block([('Width', INTEGER, i32(640)), ('Height', INTEGER, i32(480)), ('CO', INTEGER, i32(1)),
                 ('REC0', BYTES, block([('Data', BYTES, analytics_object)]))])
analytics_event = block([('ID', INTEGER, i32(1)), ('RuleName', STRING, s('r')), ('StartTime', DATETIME, f64(1)),
                         ('EndTime', DATETIME, f64(2)), ('Status', INTEGER, i32(0)), ('EventMetadata', STRING, s('1-a')),
                         ('Metadata', BYTES, block([('JPEGData', BYTES, b'\xff\xd8'), ('Rect', BYTES, rect_block(1, 2, 3, 4))])),
                         ('Object', BYTES, analytics_object)])
eac = block([('Actions', BYTES, b''), ('ReceiversUserGroups', STRING, s('')), ('ReceiversUsers', STRING, s(''))])
def rule(*own): return block([('ACT', BOOLEAN, b(True)), ('RTM', INTEGER, i32(0))] + list(own) + [('EAC', BYTES, eac)])
vca_rules = block([('PSC', BYTES, rule()), ('STP', BYTES, rule(('STM', INTEGER, i32(5)))),
                   ('TLG', BYTES, rule(('TRG', INTEGER, i32(1)), ('THR', INTEGER, i32(5)))),
                   ('CTL', BYTES, block([('WID', DOUBLE, f64(6.1))]))])
def points(*pts):
    out = [('CO', INTEGER, i32(len(pts)))]
    for i, (x, y) in enumerate(pts):
        out += [('PTX%d' % i, INTEGER, i32(x)), ('PTY%d' % i, INTEGER, i32(y))]
    return out
vca_zone = block([('ID', INTEGER, i32(1)), ('NAM', STRING, s('z'))] + points((1, 2), (3, 4)) +
                 [('RLS', BYTES, vca_rules), ('COB', BYTES, block([('LO', INTEGER, i32(1)), ('CO', INTEGER, i32(1)),
                                                                   ('ID0', INTEGER, i32(2))]))])
vca_counter = block([('ID', INTEGER, i32(1)), ('POS', BYTES, rect_block(1, 2, 3, 4)),
                     ('SCI', BYTES, block([('CO', INTEGER, i32(1)),
                                           ('SUB0', BYTES, block([('ZID', INTEGER, i32(1)), ('RTP', INTEGER, i32(2))]))]))])
vca_class = block([('NAM', STRING, s('c')), ('AST', BYTES, block([])), ('SST', BYTES, block([]))])
vca = block([('TMP', BYTES, block([('ACT', BOOLEAN, b(True)), ('AAC', STRING, s(legacy_actions))])),
             ('ZNS', BYTES, block([('CO', INTEGER, i32(1)), ('ZN0', BYTES, vca_zone)])),
             ('CNT', BYTES, block([('CO', INTEGER, i32(1)), ('CT0', BYTES, vca_counter)])),
             ('CSO', BYTES, block([('CO', INTEGER, i32(1)), ('CL0', BYTES, vca_class)]))])
vcacore = block([('ZNS', BYTES, block([('CO', INTEGER, i32(1)), ('ZN0', BYTES, block(points((5, 6))))])),
                 ('CNT', BYTES, block([('CO', INTEGER, i32(1)),
                                       ('CT0', BYTES, block([('SCI', BYTES, block([('CO', INTEGER, i32(1)),
                                                                                   ('SUB0', INTEGER, i32(7))]))]))])),
                 ('OBS', BYTES, block([('OCO', INTEGER, i32(3)), ('OBT0', STRING, s('vca.observable.Presence')),
                                       ('OBD0', BYTES, b'\x01'), ('OBT1', STRING, s('nope'))])),
                 ('CCL', BYTES, block([('ACT', BOOLEAN, b(False))])),
                 ('ADV', BYTES, block([('TEG', INTEGER, i32(2)), ('TRK', BYTES, block([('MAX', INTEGER, i32(9))]))]))])
sentrova = block([('FCD', BYTES, block([('ACT', BOOLEAN, b(True))])),
                  ('ZNS', BYTES, block([('CO', INTEGER, i32(1)), ('ZN0', BYTES, block(
                      [('XWR', INTEGER, i32(640))] + points((1, 1)) +
                      [('RLS', BYTES, block([('FOJ', BYTES, block([('OSZ', BYTES, block([('MAX', BYTES, rect_block(0, 0, 9, 9)),
                                                                                          ('MIN', BYTES, rect_block(0, 0, 1, 1))]))]))]))]))]))])
analytics_configuration = block([('Name', STRING, s('Door')), ('Group', STRING, s('00000000-0000-0000-0000-000000000000')),
                                 ('ProcessingType', STRING, s('apEdgeServer')), ('ConfigData', BYTES, vca),
                                 ('ServerData', BYTES, block([('Engine', STRING, s('atVCACore'))]))])
seeds.update({
    'analytics-object': (57, analytics_object),
    'analytics-older-object': (57, older_object),
    'analytics-objects': (57, objects),
    'analytics-event': (58, analytics_event),
    'analytics-legacy-points': (58, legacy_points),
    'analytics-vca': (59, vca),
    'analytics-vca-zone': (59, vca_zone),
    'analytics-vcacore': (60, vcacore),
    'analytics-sentrova': (61, sentrova),
    'analytics-configuration': (61, analytics_configuration),
    'analytics-engine': (61, block([('Data', BYTES, vcacore), ('WID', INTEGER, i32(640)), ('HEI', INTEGER, i32(480))])),
    'analytics-commands': (62, block([('List', BYTES, zlib.compress(block([('CO', INTEGER, i32(1)),
                                                                             ('REC0', BYTES, analytics_configuration)]))),
                                      ('RegistrationError', INTEGER, i32(0)), ('Data', BYTES, analytics_configuration),
                                      ('EventType', INTEGER, i32(9)), ('Event', BYTES, analytics_event),
                                      ('ObjectsList', BYTES, objects)])),
})

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'model')
os.makedirs(folder, exist_ok=True)
for name, (pick, data) in seeds.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(bytes([pick]) + data)
print('%d seeds in %s' % (len(seeds), folder))
