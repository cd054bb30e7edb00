// The trainer's checkpoint: the whole training state after an epoch, so that
// a resumed run repeats the uninterrupted one exactly.
//
// File layout, every number high byte first:
//   "NETTRAIN CHECKPOINT 1\n"                       (22 bytes)
//   int32  nInput, nState, nOutput, epoch, badEpochs
//   float  bestAccuracy (-1: no epoch validated yet), passes, initStep, meanStep
//   float  the twelve matrices of checkpointMatrices(), in that order, row by row
// and nothing after them.
//
// Every field is checked when read: sizes that differ from the network of
// this run, an epoch or a count of bad epochs below 0 or out of order, a
// best accuracy that is not -1 or 0 .. 1, a pass count, step or weight that
// is not a finite number, a file cut short or longer than its layout: each
// ends the process with one line naming the file and the field.
#ifndef NETTRAIN_CHECKPOINT_H
#define NETTRAIN_CHECKPOINT_H

#include <cstdio>
#include <vector>

#include "slib/slib.h"

// Training state kept across epochs besides the network.
struct Progress {
  int epoch = 0;      // epochs done
  int badEpochs = 0;  // epochs since the best validation accuracy
  float bestAccuracy = -1.0f;
};

// One matrix of the checkpoint: where it is in the network and its shape.
struct CheckpointMatrix {
  const char* name;  // for messages
  float** rows;
  int nrows, ncols;
};

// The network's weight matrices wIO wIS wSO wSS (the network needs wIO).
std::vector<CheckpointMatrix> weightMatrices(SrnnNet* net);
// The table of the matrices a checkpoint holds, in file order: the weights
// (weightMatrices), their average changes and their step sizes. The network
// needs its training record and wIO.
std::vector<CheckpointMatrix> checkpointMatrices(SrnnNet* net);

void writeCheckpoint(FILE* out, SrnnNet* net, const Progress& progress);
// The sizes (inputs, states, outputs) of the network the checkpoint file
// `name` was written for; a file that is not a checkpoint ends the process.
void checkpointSizes(const char* name, int sizes[3]);
// Reads into `net` (of the sizes the file must hold) and `progress`;
// `name` names the input in messages.
void readCheckpoint(FILE* in, const char* name, SrnnNet* net, Progress* progress);

#endif
